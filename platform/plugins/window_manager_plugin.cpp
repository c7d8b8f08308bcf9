/*
 * Registration here does nothing: it ignores the registrar and creates no plug-in.
 */
#include "window_manager_plugin.h"

namespace plugins {

void WindowManagerPlugin::registerWithRegistrar(runtime::PluginRegistrar* /*registrar*/) {}

} // namespace plugins
