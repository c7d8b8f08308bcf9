#include "screenshot_run.h"

#include "runtime/logging.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSize>

#include <chrono>

namespace app {

namespace {

/// The dashboard screen of the shown root. QQuickWidget renders into a QQuickWindow of its own,
/// whose content item holds the root.
QObject* findDashboardScreen() {
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (auto* quickWindow = qobject_cast<QQuickWindow*>(window); quickWindow != nullptr) {
            for (QQuickItem* item : quickWindow->contentItem()->childItems()) {
                if (QObject* screen = item->findChild<QObject*>(QStringLiteral("dashboardScreen")); screen != nullptr) {
                    return screen;
                }
            }
        }
    }
    return nullptr;
}

/// The program's visible top-level window: the main window, not the offscreen one that
/// QQuickWidget renders into (which cannot be grabbed on its own).
QWindow* visibleTopLevel() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && qobject_cast<QQuickWindow*>(window) == nullptr && window->screen() != nullptr) {
            return window;
        }
    }
    return nullptr;
}

/// Waits, a bounded time, until the server has reported and no printer load is running.
QCoro::Task<> settle(QPointer<AppProvider> provider, QPointer<QObject> screen) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 300 && provider && screen; ++i) {
        if (screen->property("firstLoadDone").toBool() && !provider->isLoading() && !provider->isServerStarting()) {
            co_return;
        }
        co_await QCoro::sleepFor(100ms);
    }
}

QCoro::Task<> takeScreenshots(QPointer<AppProvider> provider, QPointer<QObject> screen, QString directory) {
    using namespace std::chrono_literals;
    co_await settle(provider, screen);
    // The first load may have run before the host installed the printing channel; the refresh
    // a user would press then brings the printers in.
    if (provider && provider->printers().isEmpty()) {
        provider->fetchPrinters();
        co_await settle(provider, screen);
    }
    // The test may send sample jobs once the server listens: wait, a bounded time, until the
    // overview's card shows them.
    const int jobs = qEnvironmentVariableIntValue("TOLVANE_SCREENSHOT_JOBS");
    for (int i = 0; i < 300 && provider && provider->recentJobs().size() < jobs; ++i) {
        co_await QCoro::sleepFor(100ms);
    }
    if (!provider || !screen) {
        co_return;
    }
    qCInfo(lcUi).noquote() << (QStringLiteral("Server status: %1").arg(provider->serverStatus()));
    qCInfo(lcUi).noquote() << (QStringLiteral("Recent jobs: %1").arg(provider->recentJobs().size()));
    qCInfo(lcUi).noquote() << (QStringLiteral("Printers loaded: %1").arg(provider->printers().size()));
    // The design canvas, the smallest window the dashboard is made for, and one in between.
    const QList<QSize> sizes{QSize(1440, 900), QSize(1080, 720), QSize(720, 600)};
    const QStringList tabs{QStringLiteral("dashboard"), QStringLiteral("printers"), QStringLiteral("settings")};
    QDir().mkpath(directory);
    for (const QSize& size : sizes) {
        if (QWindow* window = visibleTopLevel(); window != nullptr) {
            window->resize(size);
        }
        for (int index = 0; index < tabs.size(); ++index) {
            if (!screen) {
                co_return;
            }
            screen->setProperty("selectedIndex", index);
            co_await QCoro::sleepFor(700ms); // resize, layout, fades and a frame or two
            QWindow* window = visibleTopLevel();
            const QImage image = window != nullptr ? window->screen()->grabWindow(window->winId()).toImage() : QImage();
            const QString path = QDir(directory).filePath(
                QStringLiteral("%1-%2x%3.png").arg(tabs.at(index)).arg(size.width()).arg(size.height()));
            qCInfo(lcUi).noquote() << (!image.isNull() && image.save(path) ? QStringLiteral("Screenshot %1").arg(path)
                                                          : QStringLiteral("Screenshot failed: %1").arg(path));
        }
    }
    QCoreApplication::quit();
}

} // namespace

void startScreenshotRun(AppProvider* provider, const QString& directory) {
    takeScreenshots(provider, findDashboardScreen(), directory);
}

} // namespace app
