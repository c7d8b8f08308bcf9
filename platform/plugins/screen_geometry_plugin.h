#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/plugin_registry.h"

#include <QCborArray>
#include <QObject>

namespace plugins {

/// Screen geometry on channel "tolvane.plugins/screen_geometry": method "getScreens" answers one
/// map {"name", "width", "height", "x", "y", "devicePixelRatio"} per screen (logical pixels), in
/// the platform's order; an empty list where there is no real screen (headless, offscreen).
class ScreenGeometryPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "tolvane.plugins/screen_geometry";

    static void registerWithRegistrar(runtime::PluginRegistrar* registrar);

    explicit ScreenGeometryPlugin(runtime::BinaryMessenger* messenger, QObject* parent = nullptr);

    [[nodiscard]] static QCborArray screens();
};

} // namespace plugins
