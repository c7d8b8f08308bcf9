#include "main.h"

#include <QQmlEngine>

#include <cstdio>

namespace app {

namespace {
runtime::AppHost* g_host = nullptr; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
} // namespace

runtime::AppHost* appHost() {
    return g_host;
}

void setAppHost(runtime::AppHost* host) {
    g_host = host;
}

} // namespace app

extern "C" int tolvaneAppMain(runtime::AppHost* host) {
    app::setAppHost(host);
    if (host->qmlEngine() == nullptr) {
        std::printf("Tolvane running headless\n");
        return 0;
    }
    return host->showRoot(QUrl(QStringLiteral("qrc:/qt/qml/Tolvane/App/screen/MyApp.qml"))) ? 0 : 1;
}
