// Screenshots of the real program: every tab at 1440 × 900 and 720 × 600, with the printers of
// the private CUPS scheduler. The program takes them itself when TOLVANE_SCREENSHOT_DIR is set
// and quits; this test checks that they exist, have the right size and are not blank, and
// copies them to docs/screenshots/ in the source tree.

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString g_program; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

/// The default port when it is free (the shots then show what a user sees), else any free one.
quint16 screenshotPort() {
    QTcpServer probe;
    if (probe.listen(QHostAddress::AnyIPv4, 4545)) {
        return 4545;
    }
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

/// Distinct colours on a coarse grid, and the share of the most common one.
std::pair<int, double> colourSpread(const QImage& image) {
    QHash<QRgb, int> counts;
    int samples = 0;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            ++counts[image.pixel(x, y)];
            ++samples;
        }
    }
    int most = 0;
    for (const int count : std::as_const(counts)) {
        most = std::max(most, count);
    }
    return {int(counts.size()), double(most) / samples};
}

bool needFixture(const char* variable, const char* why) {
    if (!qEnvironmentVariableIsEmpty(variable)) {
        return true;
    }
    if (qEnvironmentVariableIsSet("CI")) {
        QTest::qFail(qPrintable(QStringLiteral("%1 is not set: %2").arg(QLatin1String(variable), QLatin1String(why))),
                     __FILE__, __LINE__);
    } else {
        QTest::qSkip(qPrintable(QStringLiteral("%1 is not set: %2 (scripts/test provides it)")
                                    .arg(QLatin1String(variable), QLatin1String(why))),
                     __FILE__, __LINE__);
    }
    return false;
}

} // namespace

class TestScreenshots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyTabAtBothSizes() {
        if (!needFixture("DISPLAY", "the window needs a display") ||
            !needFixture("CUPS_SERVER", "the printers come from the private CUPS scheduler")) {
            return;
        }
        QTemporaryDir shots;
        QTemporaryDir home;
        QVERIFY(shots.isValid() && home.isValid());

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TOLVANE_SCREENSHOT_DIR"), shots.path());
        // lpoptions writes under HOME: never the real user's.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Configured as a user would run it, so the overview shows no settings warning.
        if (environment.contains(QStringLiteral("TOLVANE_TEST_APP_KEY"))) {
            environment.insert(QStringLiteral("TOLVANE_APPLICATION_KEY"), environment.value(QStringLiteral("TOLVANE_TEST_APP_KEY")));
            environment.insert(QStringLiteral("TOLVANE_AUTH_BACKEND_HOST"), environment.value(QStringLiteral("TOLVANE_TEST_BACKEND_HOST")));
            environment.insert(QStringLiteral("TOLVANE_AUTH_BACKEND_CA_FILE"), environment.value(QStringLiteral("TOLVANE_TEST_BACKEND_CA")));
        }
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        const quint16 port = screenshotPort();
        program.start(g_program, {QStringLiteral("--port"), QString::number(port)});
        QVERIFY(program.waitForStarted());
        const bool finished = program.waitForFinished(120000);
        const QString output = QString::fromUtf8(program.readAll());
        if (!finished) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(finished, qPrintable(output));
        QCOMPARE(program.exitCode(), 0);

        // The shots must show the scheduler's printers, not the empty placeholder.
        const QRegularExpressionMatch loaded = QRegularExpression(QStringLiteral("Printers loaded: (\\d+)")).match(output);
        QVERIFY2(loaded.hasMatch(), qPrintable(output));
        QVERIFY2(loaded.captured(1).toInt() > 0, qPrintable(output));
        // And a server that really listens on the port asked for.
        QVERIFY2(output.contains(QStringLiteral("Server status: Vornik SaaS Engine running on port %1").arg(port)),
                 qPrintable(output));

        const QDir target(QStringLiteral(TOLVANE_SOURCE_DIR "/docs/screenshots"));
        QVERIFY(QDir().mkpath(target.path()));
        for (const QSize size : {QSize(1440, 900), QSize(720, 600)}) {
            for (const QString& tab : {QStringLiteral("dashboard"), QStringLiteral("printers"), QStringLiteral("settings")}) {
                const QString name = QStringLiteral("%1-%2x%3.png").arg(tab).arg(size.width()).arg(size.height());
                const QImage image(QDir(shots.path()).filePath(name));
                QVERIFY2(!image.isNull(), qPrintable(name + QLatin1Char('\n') + output));
                QCOMPARE(image.size(), size);
                const auto [colours, dominant] = colourSpread(image);
                QVERIFY2(colours >= 20, qPrintable(QStringLiteral("%1 has %2 colours").arg(name).arg(colours)));
                QVERIFY2(dominant < 0.95, qPrintable(QStringLiteral("%1 is %2 one colour").arg(name).arg(dominant)));
                QFile::remove(target.filePath(name));
                QVERIFY(QFile::copy(QDir(shots.path()).filePath(name), target.filePath(name)));
            }
        }
    }
};

int main(int argc, char** argv) {
    if (argc < 2) {
        qCritical("usage: tst_screenshots PATH_TO_TOLVANE [test options]");
        return 2;
    }
    g_program = QString::fromLocal8Bit(argv[1]);
    QCoreApplication app(argc, argv);
    TestScreenshots test;
    argv[1] = argv[0];
    return QTest::qExec(&test, argc - 1, argv + 1);
}

#include "tst_screenshots.moc"
