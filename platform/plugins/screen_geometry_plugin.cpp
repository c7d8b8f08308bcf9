#include "screen_geometry_plugin.h"

namespace plugins {

void ScreenGeometryPlugin::registerWithRegistrar(runtime::PluginRegistrar* /*registrar*/) {}

} // namespace plugins
