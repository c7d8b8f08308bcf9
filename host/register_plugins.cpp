/*
 * Hooks the platform plug-ins into a registry through one template helper, which pairs a class
 * chosen at compile time with the text key its registrar is fetched by.
 */
#include "register_plugins.h"

#include "plugins/connectivity_plugin.h"
#include "plugins/package_info_plugin.h"
#include "plugins/screen_geometry_plugin.h"
#include "plugins/secure_storage_plugin.h"
#include "plugins/tray_icon_plugin.h"
#include "plugins/window_manager_plugin.h"

namespace host {

namespace {
// Plugin must have a static registerWithRegistrar that accepts what registrarForPlugin returns; no
// Plugin object is created here.
template <typename Plugin> void registerOne(runtime::PluginRegistry& registry, const char* key) {
    Plugin::registerWithRegistrar(registry.registrarForPlugin(QString::fromLatin1(key)));
}
} // namespace

void registerPlugins(runtime::PluginRegistry& registry) {
    // The compiler does not tie the key to the type, so renaming a class means changing its string
    // by hand.
    registerOne<plugins::ConnectivityPlugin>(registry, "ConnectivityPlugin");
    registerOne<plugins::SecureStoragePlugin>(registry, "SecureStoragePlugin");
    registerOne<plugins::PackageInfoPlugin>(registry, "PackageInfoPlugin");
    registerOne<plugins::ScreenGeometryPlugin>(registry, "ScreenGeometryPlugin");
    registerOne<plugins::TrayIconPlugin>(registry, "TrayIconPlugin");
    registerOne<plugins::WindowManagerPlugin>(registry, "WindowManagerPlugin");
}

} // namespace host
