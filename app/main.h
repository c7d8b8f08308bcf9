#pragma once

#include "runtime/app_host.h"

namespace app {

/// Registers App's QML types (the module Tolvane.App) with Qt, once per process: App is linked
/// in statically, so nothing else pulls the registration into the program. Call before any QML
/// of the module is loaded; runRoot does.
void registerQmlTypes();

/// App's root: creates the one `AppProvider` in the host's scope, hands it to QML, starts the
/// HTTP server once (its start-up text goes to the state) and shows the dashboard `Main`. Every
/// part gets `host` (or what it reads from it) from here; nothing looks it up.
/// Headless, it shows nothing and writes the start-up text to standard output instead.
/// Says on the console when every API key will be refused for want of settings.
/// Returns false when the dashboard cannot be shown.
bool runRoot(runtime::AppHost* host);

/// Says on the console and the dashboard that the program or its worker was replaced on disk
/// under the running agent: "Tolvane was updated: restart to use the new version".
void announceUpdate(runtime::AppHost* host);

} // namespace app
