#include "register_plugins.h"

#include "plugins/connectivity_plugin.h"
#include "plugins/package_info_plugin.h"
#include "plugins/screen_geometry_plugin.h"
#include "plugins/secure_storage_plugin.h"
#include "plugins/tray_icon_plugin.h"
#include "plugins/window_manager_plugin.h"

#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

class TestRegisterPlugins : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The window manager opens its single-instance socket under the temporary folder: keep it
    // away from the name a running agent on this machine holds.
    void initTestCase() {
        QVERIFY(m_temporary.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temporary.path()));
    }

    void sixPluginsInOrderUnderTheirClassNames_data() {
        QTest::addColumn<bool>("withWindow");
        QTest::newRow("headless") << false;
        QTest::newRow("with a window") << true;
    }
    void sixPluginsInOrderUnderTheirClassNames() {
        QFETCH(bool, withWindow);
        runtime::BinaryMessenger messenger;
        runtime::Settings settings;
        QMainWindow window;
        auto* content = new QWidget(&window);
        window.setCentralWidget(content);
        runtime::PluginRegistry registry(&messenger, withWindow ? content : nullptr, &settings);

        host::registerPlugins(registry);

        QCOMPARE(registry.registeredKeys(),
                 (QStringList{"ConnectivityPlugin", "SecureStoragePlugin", "PackageInfoPlugin",
                              "ScreenGeometryPlugin", "TrayIconPlugin", "WindowManagerPlugin"}));
        // Registered means answering: each plug-in has put its handler on its own channel.
        for (const char* channel :
             {plugins::ConnectivityPlugin::kChannel, plugins::SecureStoragePlugin::kChannel,
              plugins::PackageInfoPlugin::kChannel, plugins::ScreenGeometryPlugin::kChannel,
              plugins::WindowManagerPlugin::kChannel}) {
            QVERIFY2(messenger.hasHandler(QLatin1String(channel)), channel);
        }
        // The tray exists only beside a window.
        QCOMPARE(messenger.hasHandler(QLatin1String(plugins::TrayIconPlugin::kChannel)), withWindow);
    }

private:
    QTemporaryDir m_temporary;
};

QTEST_MAIN(TestRegisterPlugins)
#include "tst_register_plugins.moc"
