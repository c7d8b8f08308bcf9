// The real program, as a user starts it: headless and with a window, ended by a signal.

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
QString g_program; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}
} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionAndHelp() {
        QProcess process;
        process.start(g_program, {QStringLiteral("--version")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray("tolvane " TOLVANE_VERSION "\n"));

        // The program as it was invoked, also before any application object exists.
        process.start(g_program, {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray help = process.readAllStandardOutput();
        QVERIFY2(help.startsWith("Usage: tolvane [options]\n"), help.constData());
        for (const char* option : {"--headless", "--port <N>", "--config <FILE>", "--check", "--version"}) {
            QVERIFY2(help.contains(option), option);
        }

        process.start(g_program, {QStringLiteral("--port"), QStringLiteral("notaport")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
    }

    void headlessRunsUntilSigterm() {
        QProcess process;
        process.start(g_program, {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(freePort())});
        QVERIFY(process.waitForStarted());
        QVERIFY2(process.waitForReadyRead(15000), "the agent printed nothing on start");
        QCOMPARE(process.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(15000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // The user's settings file at start: its port is used; a bad value is reported with the file,
    // the key and why, and the agent starts with the default (here under a --port flag, which wins).
    void settingsFileAtStart_data() {
        QTest::addColumn<QByteArray>("ini");   // %1: a free port
        QTest::addColumn<bool>("portFlag");    // --port with a free port
        QTest::addColumn<QString>("warning");  // on the error stream, after the file's path
        QTest::newRow("port from the file") << QByteArray("port=%1\n") << false << QString();
        QTest::newRow("flag over the file") << QByteArray("port=1\n") << true << QString();
        QTest::newRow("bad port reported") << QByteArray("port=eighty\n") << true
                                           << ": key port: \"eighty\" is not a port number from 1 to 65535; using 4545";
    }
    void settingsFileAtStart() {
        QFETCH(QByteArray, ini);
        QFETCH(bool, portFlag);
        QFETCH(QString, warning);
        QTemporaryDir config;
        QVERIFY(QDir(config.path()).mkdir(QStringLiteral("tolvane")));
        const QString path = config.filePath(QStringLiteral("tolvane/tolvane.ini"));
        const quint16 port = freePort();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        file.write(QByteArray(ini).replace("%1", QByteArray::number(port)));
        file.close();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        process.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--headless")};
        if (portFlag) {
            arguments << QStringLiteral("--port") << QString::number(port);
        }
        process.start(g_program, arguments);
        QVERIFY(process.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("Vornik SaaS Engine") || out.contains("Error"), 15000);
        const QByteArray errors = process.readAllStandardError();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(15000));
        QVERIFY2(out.contains("Vornik SaaS Engine running on port " + QByteArray::number(port) + "\n"), out.constData());
        if (!warning.isEmpty()) {
            QVERIFY2(errors.contains((path + warning).toUtf8()), errors.constData());
        } else {
            QVERIFY2(!errors.contains(path.toUtf8()), errors.constData());
        }
    }

    void windowShowsAndEndsOnSigint() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("needs a display (scripts/test runs Xvfb)");
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen != nullptr);
        const QImage before = screen->grabWindow(0).toImage();

        QProcess process;
        process.start(g_program, {QStringLiteral("--port"), QString::number(freePort())});
        QVERIFY(process.waitForStarted());
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen->grabWindow(0).toImage(), shot != before), 20000);
        QTest::qWait(1500); // let the first frames settle
        shot = screen->grabWindow(0).toImage();
        QVERIFY2(distinctColours(shot) > 3, "the window looks blank");
        shot.save(QStringLiteral("program_window.png"));

        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(15000));
        QCOMPARE(process.exitCode(), 0);
    }
};

int main(int argc, char** argv) {
    if (argc < 2) {
        qCritical("usage: tst_program PATH_TO_TOLVANE [test options]");
        return 2;
    }
    g_program = QString::fromLocal8Bit(argv[1]);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    TestProgram test;
    // argv[1] is ours; QTest reads the rest.
    argv[1] = argv[0];
    return QTest::qExec(&test, argc - 1, argv + 1);
}

#include "tst_program.moc"
