#include "connectivity_plugin.h"

namespace plugins {

void ConnectivityPlugin::registerWithRegistrar(runtime::PluginRegistrar* /*registrar*/) {}

} // namespace plugins
