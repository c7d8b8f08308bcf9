// The real program, as a user starts it: headless and with a window, ended by a signal.

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace {
QString g_program; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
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
