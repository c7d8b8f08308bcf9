/*
 * Calls the package info and screen geometry plugins over their channels and compares the decoded
 * CBOR answers with the application's own settings and Qt's screen list. Each test builds its own
 * messenger, constructs one plugin on it and waits for each answer through the shared call helper,
 * so neither test depends on the other having run.
 */
#include "channel_call.h"

#include "plugins/package_info_plugin.h"
#include "plugins/screen_geometry_plugin.h"

#include <QCborArray>
#include <QCborMap>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using runtime::MethodAnswer;

// Runs twice: on the offscreen platform (as the headless agent does) and under X.
class TestPackageAndScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void packageInfo() {
        QCoreApplication::setApplicationName(QStringLiteral("Tolvane"));
        QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
        runtime::BinaryMessenger messenger;
        plugins::PackageInfoPlugin plugin(&messenger);
        const MethodAnswer answer =
            testing::callChannel(&messenger, plugins::PackageInfoPlugin::kChannel, "getAll");
        QVERIFY(answer.isSuccess());
        const QCborMap info = answer.value().toMap();
        // QCborMap keeps keys in insertion order, so this compare pins the order of the four
        // fields as well as their names.
        QCOMPARE(info.keys(), (QList<QCborValue>{"appName", "packageName", "version", "buildNumber"}));
        QCOMPARE(info.value(QStringLiteral("appName")).toString(), QStringLiteral("Tolvane"));
        QCOMPARE(info.value(QStringLiteral("packageName")).toString(), QStringLiteral("tolvane"));
        QCOMPARE(info.value(QStringLiteral("version")).toString(), QStringLiteral(TOLVANE_VERSION));
        QVERIFY(info.value(QStringLiteral("buildNumber")).isString());
        QCOMPARE(testing::callChannel(&messenger, plugins::PackageInfoPlugin::kChannel, "getVersion").kind(),
                 MethodAnswer::Kind::NotImplemented);
    }

    void screens() {
        runtime::BinaryMessenger messenger;
        plugins::ScreenGeometryPlugin plugin(&messenger);
        const MethodAnswer answer =
            testing::callChannel(&messenger, plugins::ScreenGeometryPlugin::kChannel, "getScreens");
        QVERIFY(answer.isSuccess());
        const QCborArray screens = answer.value().toArray();
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            // The offscreen platform's stand-in screen is no screen anyone sees.
            QCOMPARE(screens.size(), 0);
            return;
        }
        const QList<QScreen*> actual = QGuiApplication::screens();
        // Ends the test here if Qt has no screen, because actual.first() below must not be called
        // on an empty list.
        QVERIFY(!actual.isEmpty());
        QCOMPARE(screens.size(), actual.size());
        const QCborMap first = screens.at(0).toMap();
        QCOMPARE(first.keys(), (QList<QCborValue>{"name", "width", "height", "x", "y", "devicePixelRatio"}));
        // Entry 0 is held against Qt's first screen, so a plugin that listed the same screens in
        // another order could fail here.
        QCOMPARE(first.value(QStringLiteral("name")).toString(), actual.first()->name());
        QCOMPARE(first.value(QStringLiteral("width")).toInteger(), actual.first()->geometry().width());
        QCOMPARE(first.value(QStringLiteral("height")).toInteger(), actual.first()->geometry().height());
        QVERIFY(first.value(QStringLiteral("width")).toInteger() > 0);
        QVERIFY(first.value(QStringLiteral("devicePixelRatio")).toDouble() > 0);
    }
};

QTEST_MAIN(TestPackageAndScreens)
#include "tst_package_and_screens.moc"
