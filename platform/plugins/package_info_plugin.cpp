#include "package_info_plugin.h"

namespace plugins {

void PackageInfoPlugin::registerWithRegistrar(runtime::PluginRegistrar* /*registrar*/) {}

} // namespace plugins
