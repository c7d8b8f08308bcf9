#include "window_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using host::WindowManager;

namespace {

constexpr int kLoopTimeoutExit = 42;

// Runs the application's main loop as the program does, starting with `start`; ends it after
// `timeoutMs` with kLoopTimeoutExit unless something else ends it first.
int runMainLoop(const std::function<void()>& start, int timeoutMs) {
    QObject guard; // cancels both timers once this run is over
    QTimer::singleShot(0, &guard, start);
    QTimer::singleShot(timeoutMs, &guard, [] { QCoreApplication::exit(kLoopTimeoutExit); });
    return QCoreApplication::exec();
}

// Asks, from another thread (as a second launch would from its own process), the agent
// listening under `name` to show its window, while this thread keeps serving.
bool raiseFromElsewhere(const QString& name) {
    bool raised = false;
    std::unique_ptr<QThread> client(
        QThread::create([&raised, name] { raised = WindowManager::raiseRunningInstance(name); }));
    client->start();
    QElapsedTimer clock;
    clock.start();
    while (!client->isFinished() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    client->wait();
    return raised;
}

QString uniqueName(const char* what) {
    return QStringLiteral("tolvane-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(what));
}

} // namespace

class TestWindowManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(400, 300);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void closingHidesAndTheProgramKeepsRunning() {
        QGuiApplication::setQuitOnLastWindowClosed(true);
        const WindowManager manager(m_window.get(), QString());
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());

        bool closed = true;
        // The window system's way of closing: the window's own close, not the widget's.
        const int status = runMainLoop([&] { closed = m_window->windowHandle()->close(); }, 500);
        QCOMPARE(status, kLoopTimeoutExit);
        QVERIFY(!closed);
        QVERIFY(!m_window->isVisible());
    }

    // A quit (the tray's "Quit", a signal) first closes every window; the hidden-on-close window
    // must not hold it back.
    void quitStillEndsTheProgram() {
        const WindowManager manager(m_window.get(), QString());
        QVERIFY(m_window->isVisible());
        QCOMPARE(runMainLoop([] { QCoreApplication::quit(); }, 3000), 0);
    }

    void secondLaunchShowsTheRunningWindow() {
        const QString name = uniqueName("raise");
        const WindowManager manager(m_window.get(), name);
        QVERIFY(manager.isListening());
        m_window->close();
        QVERIFY(!m_window->isVisible());

        QVERIFY(raiseFromElsewhere(name));
        QVERIFY(m_window->isVisible());
        // Asked again while shown: still answered.
        QVERIFY(raiseFromElsewhere(name));
    }

    void nobodyListening() {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!WindowManager::raiseRunningInstance(uniqueName("nobody")));
        QVERIFY(clock.elapsed() < 1000);
    }

    // An agent that crashed leaves its socket file behind: the next start must still take the
    // name, and a later launch must still reach it.
    void socketLeftByACrashDoesNotBlockTheNextStart() {
        const QString name = uniqueName("stale");
        const QByteArray path = QDir(QDir::tempPath()).filePath(name).toLocal8Bit();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(static_cast<size_t>(path.size()) < sizeof(address.sun_path));
        std::copy(path.begin(), path.end(), address.sun_path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));
        QVERIFY(!WindowManager::raiseRunningInstance(name));

        const WindowManager manager(m_window.get(), name);
        QVERIFY(manager.isListening());
        m_window->hide();
        QVERIFY(raiseFromElsewhere(name));
        QVERIFY(m_window->isVisible());
    }

    void withoutAWindow() {
        const WindowManager manager(nullptr, uniqueName("headless"));
        QVERIFY(!manager.isListening());
    }

private:
    std::unique_ptr<QMainWindow> m_window;
};

QTEST_MAIN(TestWindowManager)
#include "tst_window_manager.moc"
