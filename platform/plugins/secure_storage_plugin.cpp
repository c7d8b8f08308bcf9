#include "secure_storage_plugin.h"

namespace plugins {

void SecureStoragePlugin::registerWithRegistrar(runtime::PluginRegistrar* /*registrar*/) {}

} // namespace plugins
