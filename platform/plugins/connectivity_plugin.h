#pragma once

#include "runtime/plugin_registry.h"

namespace plugins {

// Placeholder until the plug-in is written: registers nothing.
class ConnectivityPlugin {
public:
    static void registerWithRegistrar(runtime::PluginRegistrar* registrar);
};

} // namespace plugins
