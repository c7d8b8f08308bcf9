/*
 * Answers "getAll" on the plug-in's method channel with the application's name, package name,
 * version and build number. The constructor installs the handler, which calls the static
 * packageInfo() anew for each request, so a name set after registration is still picked up.
 */
#include "package_info_plugin.h"

#include "runtime/method_channel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>

namespace plugins {

PackageInfoPlugin::PackageInfoPlugin(runtime::BinaryMessenger* messenger, QObject* parent)
    : QObject(parent) {
    runtime::MethodChannel(messenger, QLatin1String(kChannel))
        .setMethodCallHandler(
            [](const runtime::MethodCall& call, const runtime::MethodResult& result) {
                if (call.method != QLatin1String("getAll")) {
                    result.notImplemented();
                    return;
                }
                result.success(packageInfo());
            },
            this);
}

void PackageInfoPlugin::registerWithRegistrar(runtime::PluginRegistrar* registrar) {
    // The registrar becomes the QObject parent and so deletes the plug-in; nothing else keeps the
    // pointer.
    new PackageInfoPlugin(registrar->messenger(), registrar);
}

QCborMap PackageInfoPlugin::packageInfo() {
    // A version may carry a build number the semantic-versioning way: "1.2.3+45".
    const QString built = QStringLiteral(TOLVANE_VERSION);
    // Splits at the first "+": in "1.2.3+45" it is at index 5, so left(5) gives "1.2.3" and mid(6)
    // gives "45". Without a "+" the index is -1 and the whole text is the version.
    const qsizetype plus = built.indexOf(QLatin1Char('+'));
    const QString version = plus < 0 ? built : built.left(plus);
    const QString buildNumber = plus < 0 ? QString() : built.mid(plus + 1);

    const QString appName = QCoreApplication::applicationName();
    // The desktop entry's name identifies the package on Linux desktops; without one (headless,
    // tests), the program's own file name does.
    QString packageName = QGuiApplication::desktopFileName();
    if (packageName.isEmpty()) {
        packageName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }

    QCborMap info;
    info.insert(QStringLiteral("appName"), appName);
    info.insert(QStringLiteral("packageName"), packageName);
    info.insert(QStringLiteral("version"), version);
    info.insert(QStringLiteral("buildNumber"), buildNumber);
    return info;
}

} // namespace plugins
