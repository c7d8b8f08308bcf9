#include "main.h"

#include "main_root.h"
#include "services/server_service.h"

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
    if (const QString problem = app::authConfigurationProblem(); !problem.isEmpty()) {
        std::printf("%s\n", qPrintable(problem));
        std::fflush(stdout);
    }
    return app::runRoot(host) ? 0 : 1;
}
