#pragma once

#include "app_export.h"
#include "runtime/app_host.h"

extern "C" APP_EXPORT int tolvaneAppMain(runtime::AppHost* host);

namespace app {

/// The host App runs in; set once by the entry. Tests may set their own.
APP_EXPORT runtime::AppHost* appHost();
APP_EXPORT void setAppHost(runtime::AppHost* host);

} // namespace app
