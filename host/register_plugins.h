#pragma once

#include "runtime/plugin_registry.h"

namespace host {

/// Registers the six platform plug-ins, in this order, each under its own class name:
/// connectivity, secure storage, package information, screen geometry, tray icon, window manager.
void registerPlugins(runtime::PluginRegistry& registry);

} // namespace host
