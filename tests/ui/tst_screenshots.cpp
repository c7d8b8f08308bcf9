// Screenshots of the real program: every tab at 1440 × 900 and 720 × 600, with the printers of
// the private CUPS scheduler and, when the backend fixture is there, three sample jobs. The
// program takes them itself when TOLVANE_SCREENSHOT_DIR is set and quits; this test checks that
// they exist, have the right size and are not blank, and keeps them in build/screenshots/
// (scripts/update-screenshots copies them into docs/screenshots/ when asked).

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString g_program; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

/// TOLVANE_SCREENSHOT_PORT when set (scripts/update-screenshots asks for the default port, so
/// the shots show what a user sees), else a free one: a test never takes a port another agent
/// on this machine may want.
quint16 screenshotPort() {
    bool given = false;
    const int port = qEnvironmentVariableIntValue("TOLVANE_SCREENSHOT_PORT", &given);
    if (given && port > 0 && port < 65536) {
        return quint16(port);
    }
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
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

/// One request to the program under test; the answer's body, or empty when none came.
QByteArray call(QNetworkAccessManager& network, const QByteArray& verb, const QString& url, const QByteArray& key,
                const QByteArray& body = {}) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("x-api-key", key);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(30000);
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->readAll();
}

/// Gives the overview's Recent Jobs card something to show: once the program listens, two
/// labels on the stopped label queue and a third one cancelled. Returns how many jobs it made.
int sendSampleJobs(quint16 port) {
    QProcess maker;
    maker.start(QStringLiteral("php"), {QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/keys/make-key.php"), QStringLiteral("--token=ok-screenshots")});
    if (!maker.waitForFinished(30000) || maker.exitCode() != 0) {
        return 0;
    }
    const QByteArray key = maker.readAllStandardOutput().trimmed();
    for (int i = 0; i < 300; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(100)) {
            break;
        }
        QTest::qWait(100);
    }
    QNetworkAccessManager network;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const auto print = [&](const char* name) {
        const QByteArray body = QByteArrayLiteral(R"({"data":")") + QByteArray("^XA^XZ").toBase64() +
                                R"(","printer":"Label Printer 4x6","jobName":")" + name + R"("})";
        const QByteArray answer = call(network, "POST", base + QStringLiteral("/v1/print/bytes"), key, body);
        return QJsonDocument::fromJson(answer).object().value(QStringLiteral("jobId")).toInt();
    };
    const int returned = print("Return label 1Z999AA10123456784");
    call(network, "DELETE", base + QStringLiteral("/v1/jobs/%1").arg(returned), key);
    print("Receipt 1042");
    print("Shipping label 1Z999AA10123456785");
    return returned > 0 ? 3 : 0;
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
        // The default printer is kept under HOME: never the real user's.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.remove(QStringLiteral("XDG_STATE_HOME")); // the job store under that HOME
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Configured as a user would run it, so the overview shows no settings warning.
        if (environment.contains(QStringLiteral("TOLVANE_TEST_APP_KEY"))) {
            environment.insert(QStringLiteral("TOLVANE_APPLICATION_KEY"), environment.value(QStringLiteral("TOLVANE_TEST_APP_KEY")));
            environment.insert(QStringLiteral("TOLVANE_AUTH_BACKEND_HOST"), environment.value(QStringLiteral("TOLVANE_TEST_BACKEND_HOST")));
            environment.insert(QStringLiteral("TOLVANE_AUTH_BACKEND_CA_FILE"), environment.value(QStringLiteral("TOLVANE_TEST_BACKEND_CA")));
        }
        // The label queue stops while the sample jobs wait on it, so nothing is printed.
        const bool samples = environment.contains(QStringLiteral("TOLVANE_TEST_APP_KEY"));
        if (samples) {
            QCOMPARE(QProcess::execute(QStringLiteral("/usr/sbin/cupsdisable"), {QStringLiteral("Label_4x6")}), 0);
            environment.insert(QStringLiteral("TOLVANE_SCREENSHOT_JOBS"), QStringLiteral("3"));
        }
        const auto restart = qScopeGuard([samples] {
            if (samples) {
                QProcess::execute(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("Label_4x6")});
                QProcess::execute(QStringLiteral("/usr/sbin/cupsenable"), {QStringLiteral("Label_4x6")});
            }
        });
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        const quint16 port = screenshotPort();
        program.start(g_program, {QStringLiteral("--port"), QString::number(port)});
        QVERIFY(program.waitForStarted());
        if (samples) {
            QCOMPARE(sendSampleJobs(port), 3);
        }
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

        const QDir target(QStringLiteral(TOLVANE_SCREENSHOTS_DIR));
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
