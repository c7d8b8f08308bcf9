#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/plugin_registry.h"

#include <QCborMap>
#include <QObject>

namespace plugins {

/// Application package information on channel "tolvane.plugins/package_info": method "getAll"
/// answers {"appName", "packageName", "version", "buildNumber"} (texts; "buildNumber" is empty
/// when the build carries none).
class PackageInfoPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "tolvane.plugins/package_info";

    static void registerWithRegistrar(runtime::PluginRegistrar* registrar);

    explicit PackageInfoPlugin(runtime::BinaryMessenger* messenger, QObject* parent = nullptr);

    /// The answer of "getAll", from the application object and the version this build was made as.
    [[nodiscard]] static QCborMap packageInfo();
};

} // namespace plugins
