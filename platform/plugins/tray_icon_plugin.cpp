#include "tray_icon_plugin.h"

namespace plugins {

void TrayIconPlugin::registerWithRegistrar(runtime::PluginRegistrar* /*registrar*/) {}

} // namespace plugins
