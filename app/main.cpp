#include "app/main.h"

#include "app/api/server.h"
#include "app/auth/server_service.h"
#include "app/dashboard/app_provider.h"
#include "app/dashboard/screenshot_run.h"
#include "app/printing/print_event_feed.h"

#include "runtime/logging.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickStyle>


namespace app {

namespace {

QCoro::Task<ServerStart> restartOn(runtime::AppHost* host, quint16 port) {
    QString text = co_await restartServer(host, port);
    // A failed start leaves the server before it listening, on its own port.
    co_return ServerStart{std::move(text), serverPort() == port};
}

/// Starts the server once. The provider is guarded: if App's scope is gone before the start
/// completes, the text is dropped.
QCoro::Task<> initServer(runtime::AppHost* host, QPointer<AppProvider> provider, bool headless) {
    const QString text = co_await startServer(host);
    const bool listening = isServerListening();
    if (headless) {
        qCInfo(lcHttp).noquote() << text;
    }
    if (provider) {
        provider->setServerInfo(text, listening);
    }
}

} // namespace

bool runRoot(runtime::AppHost* host) {
    QQmlEngine* engine = host->qmlEngine();
    // Made before the server, so that the first stream finds it.
    auto* feed = new PrintEventFeed(host->messenger(), host->scope());
    PrintEventFeed::setInstance(feed);
    auto* provider = new AppProvider(host->messenger(), host->settings().port, host->scope());
    provider->setServerRestart([host](quint16 port) { return restartOn(host, port); });
    provider->setEventFeed(feed);
    provider->setSettingsFile(host->settings().settingsFile);
    provider->setAuthProblem(authConfigurationProblem(host));
    provider->setSettingsWarnings(host->settings().startWarnings);
    AppProvider::setInstance(provider);
    initServer(host, provider, engine == nullptr);
    if (engine == nullptr) {
        return true;
    }
    // The style is fixed before the first Controls import is resolved.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!host->showRoot(QUrl(QStringLiteral("qrc:/qt/qml/Tolvane/App/dashboard/Main.qml")))) {
        return false;
    }
    if (const QString directory = qEnvironmentVariable("TOLVANE_SCREENSHOT_DIR"); !directory.isEmpty()) {
        startScreenshotRun(provider, directory);
    }
    return true;
}

} // namespace app

extern "C" int tolvaneAppMain(runtime::AppHost* host) {
    if (const QString problem = app::authConfigurationProblem(host); !problem.isEmpty()) {
        qCWarning(lcAuth).noquote() << problem;
    }
    return app::runRoot(host) ? 0 : 1;
}
