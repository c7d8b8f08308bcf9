#pragma once

#include "app_export.h"
#include "runtime/app_host.h"

extern "C" APP_EXPORT int tolvaneAppMain(runtime::AppHost* host);

namespace app {

/// App's root: creates the one `AppProvider` in the host's scope, hands it to QML, starts the
/// HTTP server once (its start-up text goes to the state) and shows the dashboard `Main`. Every
/// part gets `host` (or what it reads from it) from here; nothing looks it up.
/// Headless, it shows nothing and writes the start-up text to standard output instead.
/// Returns false when the dashboard cannot be shown.
APP_EXPORT bool runRoot(runtime::AppHost* host);

} // namespace app
