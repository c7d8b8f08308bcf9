/*
 * Answers "getScreens" on the plug-in's method channel with one map per screen. The handler
 * captures no state: each call asks Qt again through the static screens(), so the answer follows
 * screens being added or removed.
 */
#include "screen_geometry_plugin.h"

#include "runtime/method_channel.h"

#include <QCborMap>
#include <QGuiApplication>
#include <QScreen>

namespace plugins {

ScreenGeometryPlugin::ScreenGeometryPlugin(runtime::BinaryMessenger* messenger, QObject* parent)
    : QObject(parent) {
    runtime::MethodChannel(messenger, QLatin1String(kChannel))
        .setMethodCallHandler(
            [](const runtime::MethodCall& call, const runtime::MethodResult& result) {
                if (call.method != QLatin1String("getScreens")) {
                    result.notImplemented();
                    return;
                }
                result.success(screens());
            },
            this);
}

void ScreenGeometryPlugin::registerWithRegistrar(runtime::PluginRegistrar* registrar) {
    // Owned by the registrar through the QObject parent.
    new ScreenGeometryPlugin(registrar->messenger(), registrar);
}

QCborArray ScreenGeometryPlugin::screens() {
    QCborArray list;
    // The offscreen and minimal platforms invent a screen that no one can see; reporting it
    // would describe a display that does not exist.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        // The cast is null for a plain QCoreApplication and when no application object exists, so
        // neither case reaches the QGuiApplication calls below.
        return list;
    }
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return list;
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        // The position is relative to the virtual desktop, so it can be non-zero or negative: a
        // screen to the right of one 1920 wide at the origin has x = 1920.
        const QRect geometry = screen->geometry();
        QCborMap entry;
        entry.insert(QStringLiteral("name"), screen->name());
        entry.insert(QStringLiteral("width"), geometry.width());
        entry.insert(QStringLiteral("height"), geometry.height());
        entry.insert(QStringLiteral("x"), geometry.x());
        entry.insert(QStringLiteral("y"), geometry.y());
        entry.insert(QStringLiteral("devicePixelRatio"), screen->devicePixelRatio());
        list.append(entry);
    }
    return list;
}

} // namespace plugins
