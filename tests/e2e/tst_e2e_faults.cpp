// Faults met from end to end, through the real program: a scheduler that is away or has no
// printers, queues that share a description or have no driver, and a download that never ends.

#include "cups_test_support.h"
#include "e2e_support.h"
#include "tst_printer_image_server.h"

#include <QFile>
#include <QTemporaryDir>

using e2e::HttpReply;
using e2e::Json;

namespace {

/// A private scheduler with no printers at all, on a port of its own.
class EmptyScheduler {
public:
    EmptyScheduler()
        : m_port(e2e::freePort()) {}
    EmptyScheduler(const EmptyScheduler&) = delete;
    EmptyScheduler& operator=(const EmptyScheduler&) = delete;
    ~EmptyScheduler() {
        QProcess::execute(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/cups/stop.sh"), {m_dir.path()});
    }

    bool start() {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE_CUPS_PORT"), QString::number(m_port));
        env.insert(QStringLiteral("TOLVANE_CUPS_QUEUES"), QStringLiteral("none"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/cups/start.sh"), {m_dir.path()});
        return script.waitForFinished(60000) && script.exitCode() == 0;
    }
    [[nodiscard]] QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    QTemporaryDir m_dir;
    quint16 m_port;
};

/// A figure in kB from /proc/PID/status ("VmRSS", "VmHWM"); -1 when absent.
qint64 statusKb(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

Json recordsNamed(const Json& printers, const std::string& name) {
    Json found = Json::array();
    for (const Json& record : printers) {
        if (record.value("name", "") == name) {
            found.push_back(record);
        }
    }
    return found;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        REQUIRE_E2E_FIXTURES();
        m_apiKey = e2e::makeApiKey(e2e::validToken());
        QVERIFY2(!m_apiKey.isEmpty(), "make-key.php gave no key");
    }

    // Both listing routes, with nobody to ask and with a scheduler that has no printers.
    void schedulerStates_data() {
        QTest::addColumn<QString>("scheduler"); // "away" or "empty"
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");

        const QByteArray away = R"({"status":"error","message":"CUPS scheduler unavailable"})";
        QTest::newRow("away: printers") << "away"
                                        << "/v1/printers" << 503 << away;
        QTest::newRow("away: paper sizes") << "away"
                                           << "/v1/printers/paper-sizes?printer=Office+Laser" << 503 << away;
        QTest::newRow("no printers: printers")
            << "empty"
            << "/v1/printers" << 200 << QByteArray(R"({"status":"success","printers":[]})");
        QTest::newRow("no printers: paper sizes")
            << "empty"
            << "/v1/printers/paper-sizes?printer=Office+Laser" << 200
            << QByteArray(R"({"status":"success","printer":"Office Laser","paperSizes":[]})");
    }
    void schedulerStates() {
        QFETCH(QString, scheduler);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);

        EmptyScheduler empty;
        QString server = QStringLiteral("127.0.0.1:%1").arg(e2e::freePort()); // nothing listens there
        if (scheduler == QLatin1String("empty")) {
            QVERIFY(empty.start());
            server = empty.server();
        }
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program, {{QStringLiteral("CUPS_SERVER"), server}}),
                 qPrintable(agent.output()));
        QNetworkAccessManager manager;
        const HttpReply reply = e2e::fetch(manager, "GET", agent.url(path), m_apiKey);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, answer);
    }

    void listingNamesEachQueue() {
        // A queue with no driver, beside the fixture's two queues that share a description.
        const QStringList raw{QStringLiteral("-p"),
                              QStringLiteral("Raw_Queue"),
                              QStringLiteral("-D"),
                              QStringLiteral("Raw Queue"),
                              QStringLiteral("-E"),
                              QStringLiteral("-v"),
                              QStringLiteral("file:///dev/null"),
                              QStringLiteral("-m"),
                              QStringLiteral("raw")};
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), raw).exitCode, 0);
        const auto removeRaw = qScopeGuard([] {
            cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                              {QStringLiteral("-x"), QStringLiteral("Raw_Queue")});
        });

        e2e::Agent agent;
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        QNetworkAccessManager manager;
        const HttpReply reply =
            e2e::fetch(manager, "GET", agent.url(QStringLiteral("/v1/printers")), m_apiKey);
        QCOMPARE(reply.status, 200);
        const Json printers = reply.json()["printers"];

        const Json twins = recordsNamed(printers, "Twin Printer");
        QCOMPARE(twins.size(), size_t(2));
        QCOMPARE(QString::fromStdString(twins[0]["cupsName"]), QStringLiteral("Twin_A"));
        QCOMPARE(QString::fromStdString(twins[1]["cupsName"]), QStringLiteral("Twin_B"));
        for (const Json& twin : twins) {
            QCOMPARE(twin["paperSizes"].size(), size_t(13));
        }
        // Listed, with only what a queue without paper sizes can tell: its name and its state.
        QCOMPARE(QString::fromStdString(recordsNamed(printers, "Raw Queue").dump()),
                 QStringLiteral(R"([{"name":"Raw Queue","isDefault":false,"cupsName":"Raw_Queue","state":"idle",)"
                                R"("stateReasons":[],"accepting":true,"stateMessage":null}])"));
    }

    void endlessDownloadStopsAtTheCap() {
        constexpr qint64 kCap = 8 * 1024 * 1024;
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program, {{QStringLiteral("TOLVANE_MAX_BODY_BYTES"), QString::number(kCap)}}),
                 qPrintable(agent.output()));
        // The peak is measured from here on: "5" resets the high-water mark to the current size.
        QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(agent.pid()));
        QVERIFY(clearRefs.open(QIODevice::WriteOnly));
        QCOMPARE(clearRefs.write("5"), 1);
        clearRefs.close();
        const qint64 before = statusKb(agent.pid(), "VmRSS");
        QVERIFY(before > 0);

        testing::ImageServer images;
        const QString url =
            QString::fromLatin1(QUrl::toPercentEncoding(images.url(QStringLiteral("/endless"))));
        QNetworkAccessManager manager;
        const HttpReply reply =
            e2e::fetch(manager, "GET",
                       agent.url(QStringLiteral("/v1/print/url?printer=Office+Laser&url=") + url), m_apiKey);
        QCOMPARE(reply.status, 200);
        QCOMPARE(
            reply.body,
            QByteArray(R"({"status":"error","message":"Download exceeds the size limit of 8388608 bytes"})"));

        const qint64 peak = statusKb(agent.pid(), "VmHWM");
        const qint64 boundKb = (kCap + 16 * 1024 * 1024) / 1024;
        QVERIFY2(peak - before < boundKb,
                 qPrintable(QStringLiteral("peak %1 kB over %2 kB before").arg(peak).arg(before)));
        // Still serving.
        QCOMPARE(e2e::fetch(manager, "GET", agent.url(QStringLiteral("/status")), m_apiKey).status, 200);
    }

public:
    explicit TestFaults(QString program)
        : m_program(std::move(program)) {}

private:
    QString m_program;
    QByteArray m_apiKey;
};

int main(int argc, char** argv) {
    return e2e::runWithProgram<TestFaults>(argc, argv);
}

#include "tst_e2e_faults.moc"
