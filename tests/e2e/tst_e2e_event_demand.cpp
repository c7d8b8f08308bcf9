// The real program follows the scheduler's notifications only while someone needs them: an open
// event stream or one of its jobs unfinished. Seen from the scheduler's side, in its own logs: the
// notification reads in the access log, and what a label print with a stream open leaves in the
// error log.

#include "cups_test_support.h"
#include "e2e_support.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>

using e2e::EventStream;
using e2e::Json;
using e2e::StreamEvent;

namespace {

const QString kQueue = QStringLiteral("Demand_Stopped");
const QString kPrinter = QStringLiteral("Demand Stopped");

QByteArray schedulerLog(const QString& name) {
    QFile log(QDir(qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR")).filePath(QStringLiteral("log/") + name));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// Get-Notifications requests the scheduler has answered so far.
int notificationReads() {
    return int(schedulerLog(QStringLiteral("access_log")).count("Get-Notifications"));
}

// True when the scheduler was sent no notification read for `ms`.
bool quietFor(int ms) {
    const int before = notificationReads();
    QTest::qWait(ms);
    return notificationReads() == before;
}

} // namespace

class TestEventDemand : public QObject {
    Q_OBJECT
public:
    explicit TestEventDemand(QString program)
        : m_program(std::move(program)) {}

private:
    int print(const QString& printer, const QString& jobName) {
        const Json body = {{"data", QByteArray("^XA^FO50,50^FDDEMAND^FS^XZ").toBase64().toStdString()},
                           {"printer", printer.toStdString()},
                           {"jobName", jobName.toStdString()}};
        const e2e::HttpReply reply =
            e2e::fetch(m_manager, "POST", m_agent.url(QStringLiteral("/v1/print/bytes")), m_key,
                       QByteArray::fromStdString(body.dump()));
        if (reply.status != 200 || reply.json().value("status", std::string()) != "success") {
            qWarning("print failed: %d %s", reply.status, reply.body.constData());
            return 0;
        }
        return reply.json().value("jobId", 0);
    }

    QString m_program;
    e2e::Agent m_agent;
    QNetworkAccessManager m_manager;
    QByteArray m_key;
    QTemporaryDir m_client;

private Q_SLOTS:
    void initTestCase() {
        REQUIRE_E2E_FIXTURES();
        m_key = e2e::makeApiKey(e2e::validToken());
        QVERIFY(!m_key.isEmpty());
        cupstest::isolateCupsClient(m_client);
        // Jobs to this queue wait, unfinished, until they are cancelled.
        QVERIFY(cupstest::addStoppedQueue(kQueue, kPrinter));
        // A fresh store (the agent's own HOME): no unfinished job from an earlier run.
        QVERIFY2(m_agent.start(m_program), qPrintable(m_agent.output()));
    }
    void cleanupTestCase() {
        m_agent.stop();
        cupstest::runTool(QStringLiteral("/usr/bin/cancel"), {QStringLiteral("-a"), kQueue});
        cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-x"), kQueue});
    }

    // Nobody listening and nothing unfinished: not one request. A stream opened starts the reads;
    // closed, they stop once the agent's short grace for a reconnecting client has passed.
    void streamStartsAndStopsThePoll() {
        QTRY_VERIFY_WITH_TIMEOUT(quietFor(2500), 20000);
        {
            EventStream stream(m_agent.port(), m_key);
            QCOMPARE(stream.status(), 200);
            const int before = notificationReads();
            QTRY_VERIFY_WITH_TIMEOUT(notificationReads() >= before + 2, 5000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(quietFor(2500), 20000);
    }

    // A job of this agent is followed while it is unfinished, with no stream open; once it ends
    // (cancelled here), the reads stop again.
    void unfinishedJobKeepsThePoll() {
        QTRY_VERIFY_WITH_TIMEOUT(quietFor(2500), 20000);
        const int id = print(kPrinter, QStringLiteral("Waits on a stopped queue"));
        QVERIFY(id > 0);
        const int before = notificationReads();
        QTRY_VERIFY_WITH_TIMEOUT(notificationReads() >= before + 2, 5000);
        QTest::qWait(7000); // past the grace: still read, since the job waits
        QVERIFY(!quietFor(2500));
        const e2e::HttpReply cancelled =
            e2e::fetch(m_manager, "DELETE", m_agent.url(QStringLiteral("/v1/jobs/%1").arg(id)), m_key);
        QCOMPARE(cancelled.status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(quietFor(2500), 20000);
    }

    // A label printed with a stream open: the stream hears it complete, with the pages the
    // scheduler counted, and the scheduler's error log grows by a bounded number of lines (its
    // "Expiring subscriptions..." line once a second of reads at most, not once a read).
    void labelPrintLeavesTheLogSmall() {
        EventStream stream(m_agent.port(), m_key);
        QCOMPARE(stream.status(), 200);
        const qsizetype logBefore = schedulerLog(QStringLiteral("error_log")).count('\n');
        QElapsedTimer clock;
        clock.start();
        QImage label(400, 600, QImage::Format_RGB32);
        label.fill(Qt::white);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(label.save(&buffer, "PNG"));
        const Json body = {{"image", png.toBase64().toStdString()},
                           {"printer", "Label Printer 4x6"},
                           {"jobName", "Bounded log"}};
        const e2e::HttpReply reply =
            e2e::fetch(m_manager, "POST", m_agent.url(QStringLiteral("/v1/print/raw")), m_key,
                       QByteArray::fromStdString(body.dump()));
        QCOMPARE(reply.status, 200);
        const int id = reply.json().value("jobId", 0);
        QVERIFY2(id > 0, reply.body.constData());
        const int done = stream.waitFor(
            [id](const StreamEvent& event) {
                return event.type == "job" && event.data.value("jobId", 0) == id &&
                       event.data.value("state", std::string()) == "completed";
            },
            60000);
        QVERIFY2(done >= 0, stream.body().constData());
        QCOMPARE(stream.events()[done].data.value("pagesCompleted", -1), 1);
        const QByteArray log = schedulerLog(QStringLiteral("error_log"));
        const QList<QByteArray> lines = log.split('\n').mid(int(logBefore));
        const qsizetype expiring = std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray& line) {
            return line.contains("Expiring subscriptions");
        });
        const qint64 seconds = clock.elapsed() / 1000 + 2;
        // A job's end adds a line or two of its own.
        QVERIFY2(expiring <= seconds + 3,
                 qPrintable(QStringLiteral("%1 lines in %2 s").arg(expiring).arg(seconds)));
        // The job's own lines and the scheduler's few: tens, not hundreds.
        QVERIFY2(lines.size() < 40 + 2 * seconds, log.right(4000).constData());
    }
};

int main(int argc, char** argv) {
    return e2e::runWithProgram<TestEventDemand>(argc, argv);
}

#include "tst_e2e_event_demand.moc"
