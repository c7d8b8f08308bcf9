/*
 * Checks the tray icon against a real system tray: whether it exists, whether it shows, and what
 * its menu entries do to the window and the program. Each case builds its own TrayIcon on a fresh
 * window, finds a menu action by its text and triggers it as a click would. The tray host process
 * is shared: the first case that needs it starts it, and it runs until the last case is done. The
 * case without a tray must therefore come before the others.
 */
#include "require_or_skip.h"
#include "tray_icon.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>

using host::TrayIcon;

namespace {

// Matches the whole visible text, so rewording a menu entry makes this return null and fails the
// case that asked for it.
QAction* menuAction(const TrayIcon& tray, const QString& text) {
    if (tray.trayIcon() == nullptr || tray.trayIcon()->contextMenu() == nullptr) {
        return nullptr;
    }
    for (QAction* action : tray.trayIcon()->contextMenu()->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

// Under Xvfb there is no tray until a tray host runs: the first cases see none, the later ones
// start wmdocker, a small X11 system tray.
class TestTrayIcon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(400, 300);
    }
    // The TrayIcon of a case is a local holding a plain pointer to this window; it is gone by the
    // time the window is destroyed here.
    void cleanup() { m_window.reset(); }
    void cleanupTestCase() {
        if (m_trayHost) {
            m_trayHost->terminate();
            m_trayHost->waitForFinished(5000);
        }
    }

    void withoutATrayThereIsNoIcon() {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("this display already has a system tray");
        }
        const TrayIcon tray(m_window.get());
        QVERIFY(tray.trayIcon() == nullptr);
    }

    void theIconShowsInATray() {
        const QString problem = startTrayHost();
        REQUIRE_OR_SKIP(problem.isEmpty(), qPrintable(problem));
        const TrayIcon tray(m_window.get());
        QVERIFY(tray.trayIcon() != nullptr);
        QVERIFY(!tray.trayIcon()->icon().isNull());
        QVERIFY(!tray.trayIcon()->icon().pixmap(32, 32).isNull());
        QTRY_VERIFY(tray.trayIcon()->isVisible());
    }

    void openDashboardShowsTheWindow() {
        const QString problem = startTrayHost();
        REQUIRE_OR_SKIP(problem.isEmpty(), qPrintable(problem));
        const TrayIcon tray(m_window.get());
        QAction* open = menuAction(tray, QStringLiteral("Open Dashboard"));
        QVERIFY(open != nullptr);
        QVERIFY(!m_window->isVisible());
        open->trigger();
        // trigger() runs directly connected slots before it returns, so the result is checked at
        // once, without polling.
        QVERIFY(m_window->isVisible());
        m_window->showMinimized();
        QTRY_VERIFY(m_window->isMinimized());
        open->trigger();
        QVERIFY(!m_window->isMinimized());
    }

    void quitEndsTheProgram() {
        const QString problem = startTrayHost();
        REQUIRE_OR_SKIP(problem.isEmpty(), qPrintable(problem));
        const TrayIcon tray(m_window.get());
        QAction* quit = menuAction(tray, QStringLiteral("Quit"));
        QVERIFY(quit != nullptr);
        // Both timers are bound to guard, so when exec() returns early the pending 3-second one
        // dies with it and cannot end a later event loop.
        QObject guard;
        QTimer::singleShot(0, &guard, [quit] { quit->trigger(); });
        // If Quit does nothing, the loop ends with 42 instead of hanging, and the comparison with
        // 0 fails.
        QTimer::singleShot(3000, &guard, [] { QCoreApplication::exit(42); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

private:
    // Empty when a tray is available; otherwise why not.
    QString startTrayHost() {
        if (!m_trayHost) {
            const QString host = QStandardPaths::findExecutable(QStringLiteral("wmdocker"));
            if (host.isEmpty()) {
                return QStringLiteral("needs wmdocker (package wmdocker), a system tray for X11");
            }
            m_trayHost = std::make_unique<QProcess>();
            m_trayHost->setProcessChannelMode(QProcess::ForwardedChannels);
            m_trayHost->start(host, {});
            if (!m_trayHost->waitForStarted(5000)) {
                return QStringLiteral("wmdocker did not start");
            }
        }
        // A started process has not yet claimed the tray, so poll for up to 10 seconds; later
        // calls come straight here.
        if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
            return QStringLiteral("wmdocker runs but no system tray appeared");
        }
        return {};
    }

    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<QProcess> m_trayHost;
};

QTEST_MAIN(TestTrayIcon)
#include "tst_tray_icon.moc"
