// The event stream of the real program against the private CUPS scheduler: the order of a job's
// events, a cancel, a queue stopped and started, a client that reconnects, the stream limit, and
// the scheduler restarting under a running stream.

#include "cups_test_support.h"
#include "e2e_support.h"
#include "process_signal.h"

#include <map>
#include <memory>

using e2e::EventStream;
using e2e::Json;
using e2e::StreamEvent;

namespace {

void runLp(const QStringList& arguments) {
    const cupstest::ToolOutput out = cupstest::runTool(QStringLiteral("/usr/bin/lp"), arguments);
    QVERIFY2(out.exitCode == 0, qPrintable(arguments.join(u' ')));
}

void setQueueEnabled(const QString& queue, bool enabled) {
    const QString tool =
        enabled ? QStringLiteral("/usr/sbin/cupsenable") : QStringLiteral("/usr/sbin/cupsdisable");
    QCOMPARE(cupstest::runTool(tool, {queue}).exitCode, 0);
}

// Each expected entry ("held/job-hold-until-specified", or a bare state) matches a seen entry
// that starts with it.
bool isSubsequence(const QStringList& expected, const QStringList& seen) {
    qsizetype at = 0;
    for (const QString& state : seen) {
        if (at < expected.size() && (state == expected[at] || state.startsWith(expected[at] + u'/'))) {
            ++at;
        }
    }
    return at == expected.size();
}

} // namespace

class TestEvents : public QObject {
    Q_OBJECT
public:
    explicit TestEvents(QString program)
        : m_program(std::move(program)) {}

private:
    int printBytes(const QString& jobName) {
        const Json body = {{"data", QByteArray("EVENT TEST\n").toBase64().toStdString()},
                           {"printer", "Office Laser"},
                           {"jobName", jobName.toStdString()}};
        const e2e::HttpReply reply =
            e2e::fetch(m_manager, "POST", m_agent.url(QStringLiteral("/v1/print/bytes")), m_key,
                       QByteArray::fromStdString(body.dump()));
        const Json answer = reply.json();
        if (reply.status != 200 || answer.value("status", std::string()) != "success") {
            qWarning("print failed: %d %s", reply.status, reply.body.constData());
            return 0;
        }
        return answer.value("jobId", 0);
    }

    QString m_program;
    e2e::Agent m_agent;
    QNetworkAccessManager m_manager;
    QByteArray m_key;
    quint16 m_port = 0;

private Q_SLOTS:
    void initTestCase() {
        REQUIRE_E2E_FIXTURES();
        m_key = e2e::makeApiKey(e2e::validToken());
        QVERIFY(!m_key.isEmpty());
        QVERIFY2(m_agent.start(m_program), qPrintable(m_agent.output()));
        m_port = QUrl(m_agent.url(QString())).port();
        // lp and cupsenable below talk to the fixture's scheduler from this process's environment.
        qputenv("HOME", m_agent.home().toLocal8Bit());
        qputenv("CUPS_SERVERROOT", m_agent.home().toLocal8Bit());
        // Earlier tests on the same scheduler may leave jobs filtering (which delays its
        // notifications) or the queue stopped (then stopping it is no news): start from a quiet,
        // running queue.
        cupstest::runTool(QStringLiteral("/usr/bin/cancel"), {QStringLiteral("-a"), QStringLiteral("-x")});
        setQueueEnabled(QStringLiteral("Office_Laser"), true);
    }

    void cleanup() { setQueueEnabled(QStringLiteral("Office_Laser"), true); }

    // Printed to a stopped queue, held, released, the queue started: the job's events come in that
    // order, the queue's stop and start show, and a job printed past the agent never appears.
    void jobHeldReleasedCompletedInOrder() {
        EventStream stream(m_port, m_key);
        QCOMPARE(stream.status(), 200);
        setQueueEnabled(QStringLiteral("Office_Laser"), false);
        QVERIFY(stream.waitFor(
                    [](const StreamEvent& e) {
                        return e.type == "printer" &&
                               e.data.value("cupsName", std::string()) == "Office_Laser" &&
                               e.data.value("state", std::string()) == "stopped";
                    },
                    60000) >= 0);

        const QString foreignFile = m_agent.home() + QStringLiteral("/foreign.txt");
        QFile foreign(foreignFile);
        QVERIFY(foreign.open(QIODevice::WriteOnly) && foreign.write("not ours\n") > 0);
        foreign.close();
        runLp({QStringLiteral("-d"), QStringLiteral("Office_Laser"), foreignFile});
        const int foreignId = cupstest::latestJobId();

        const int id = printBytes(QStringLiteral("Event order"));
        QVERIFY(id > 0 && id != foreignId);
        QVERIFY(stream.waitFor(
                    [id](const StreamEvent& e) { return e.type == "job" && e.data["jobId"] == id; }) >= 0);
        runLp({QStringLiteral("-i"), QString::number(id), QStringLiteral("-H"), QStringLiteral("hold")});
        QVERIFY(stream.waitFor([&](const StreamEvent&) {
            return isSubsequence({"held/job-hold-until-specified"}, stream.jobStates(id));
        }) >= 0);
        runLp({QStringLiteral("-i"), QString::number(id), QStringLiteral("-H"), QStringLiteral("resume")});
        QVERIFY2(stream.waitFor([&](const StreamEvent&) {
            return isSubsequence({"held/job-hold-until-specified", "pending"}, stream.jobStates(id));
        }) >= 0,
                 qPrintable(stream.jobStates(id).join(u',')));
        setQueueEnabled(QStringLiteral("Office_Laser"), true);
        const int completed = stream.waitFor([id](const StreamEvent& e) {
            return e.type == "job" && e.data["jobId"] == id && e.data["state"] == "completed";
        });
        QVERIFY2(completed >= 0, qPrintable(stream.jobStates(id).join(u',')));

        const QStringList states = stream.jobStates(id);
        // The scheduler reports the job as created (already held when the hold came first), the
        // hold, the release, the printing and the end, in that order.
        QVERIFY2(
            isSubsequence({"held/job-hold-until-specified", "pending", "processing", "completed"}, states),
            qPrintable(states.join(u',')));
        const Json& last = stream.events()[completed].data;
        QCOMPARE_JSON(last["name"], "Event order");
        QCOMPARE_JSON(last["printer"], "Office Laser");
        QCOMPARE_JSON(last["cupsName"], "Office_Laser");
        QCOMPARE_JSON(last["reasons"], Json::array({"job-completed-successfully"}));
        QVERIFY(last["message"].is_string());
        QVERIFY(stream.waitFor([](const StreamEvent& e) {
            return e.type == "printer" && e.data.value("cupsName", std::string()) == "Office_Laser" &&
                   e.data.value("state", std::string()) != "stopped";
        }) >= 0);

        // The job printed past the agent has finished too by now (same queue, printed first).
        QTRY_VERIFY_WITH_TIMEOUT(cupstest::jobState(foreignId) == IPP_JSTATE_COMPLETED, 20000);
        // A barrier instead of a pause: the scheduler numbers its notifications, and those of a
        // job made after the foreign one ended come after all of the foreign one's. Once the new
        // job shows, the foreign one would have shown before it.
        const int barrier = printBytes(QStringLiteral("Event barrier"));
        QVERIFY(barrier > 0);
        QVERIFY(stream.waitFor([barrier](const StreamEvent& e) {
            return e.type == "job" && e.data.value("jobId", 0) == barrier;
        }) >= 0);
        QVERIFY2(stream.jobStates(foreignId).isEmpty(), "another program's job appeared on the stream");

        // A queue's event is news: none repeats the one before it for that queue.
        std::map<std::string, Json> lastOfQueue;
        for (const StreamEvent& event : stream.events()) {
            if (event.type != "printer") {
                continue;
            }
            const std::string queue = event.data.value("cupsName", std::string());
            QVERIFY2(lastOfQueue.count(queue) == 0 || lastOfQueue[queue] != event.data,
                     event.data.dump().c_str());
            lastOfQueue[queue] = event.data;
        }
        // Reasons as IPP gives them, never "none".
        for (const StreamEvent& event : stream.events()) {
            const Json reasons = event.data.value("reasons", Json::array());
            QVERIFY2(std::find(reasons.begin(), reasons.end(), Json("none")) == reasons.end(),
                     event.data.dump().c_str());
        }
    }

    void cancelShows() {
        EventStream stream(m_port, m_key);
        QCOMPARE(stream.status(), 200);
        setQueueEnabled(QStringLiteral("Office_Laser"), false);
        const int id = printBytes(QStringLiteral("Event cancel"));
        QVERIFY(id > 0);
        const e2e::HttpReply cancel =
            e2e::fetch(m_manager, "DELETE", m_agent.url(QStringLiteral("/v1/jobs/%1").arg(id)), m_key);
        QCOMPARE(cancel.status, 200);
        QVERIFY2(stream.waitFor([id](const StreamEvent& e) {
            return e.type == "job" && e.data["jobId"] == id && e.data["state"] == "canceled";
        }) >= 0,
                 qPrintable(stream.jobStates(id).join(u',')));
    }

    // A client that reconnects with Last-Event-ID gets what came after it; one whose id the agent
    // no longer knows is told so before the kept events.
    void lastEventIdReplays() {
        EventStream first(m_port, m_key);
        QCOMPARE(first.status(), 200);
        const int id = printBytes(QStringLiteral("Event replay"));
        QVERIFY(id > 0);
        QVERIFY(first.waitFor([id](const StreamEvent& e) {
            return e.type == "job" && e.data["jobId"] == id && e.data["state"] == "completed";
        }) >= 0);
        const int firstOfJob =
            first.waitFor([id](const StreamEvent& e) { return e.type == "job" && e.data["jobId"] == id; });
        QVERIFY(firstOfJob >= 0);
        const QList<StreamEvent> all = first.events();
        const QByteArray resumeAfter = all[firstOfJob].id;

        EventStream again(m_port, m_key, resumeAfter);
        QCOMPARE(again.status(), 200);
        const qsizetype expected = all.size() - firstOfJob - 1;
        QTRY_VERIFY_WITH_TIMEOUT(again.events().size() >= expected, 10000);
        for (qsizetype i = 0; i < expected; ++i) {
            QCOMPARE(again.events()[i].id, all[firstOfJob + 1 + i].id);
            QCOMPARE(again.events()[i].data.dump(), all[firstOfJob + 1 + i].data.dump());
        }

        EventStream stranger(m_port, m_key, "earlier-run-7");
        QCOMPARE(stranger.status(), 200);
        QTRY_VERIFY_WITH_TIMEOUT(!stranger.events().isEmpty(), 10000);
        QCOMPARE(stranger.events().first().type, QByteArray("missed"));
    }

    // Thirty-two streams are served; the thirty-third is refused with a message while the others
    // keep flowing.
    void thirtyThirdStreamRefused() {
        QTest::qWait(300); // the streams of earlier cases are closed by now
        std::vector<std::unique_ptr<EventStream>> streams;
        for (int i = 0; i < 32; ++i) {
            streams.push_back(std::make_unique<EventStream>(m_port, m_key));
            QCOMPARE(streams.back()->status(), 200);
        }
        EventStream refused(m_port, m_key);
        QCOMPARE(refused.status(), 503);
        QTRY_VERIFY_WITH_TIMEOUT(refused.body().contains("Too many event streams"), 5000);

        const int id = printBytes(QStringLiteral("Event fan-out"));
        QVERIFY(id > 0);
        for (const auto& stream : streams) {
            QVERIFY(stream->waitFor([id](const StreamEvent& e) {
                return e.type == "job" && e.data["jobId"] == id && e.data["state"] == "completed";
            }) >= 0);
        }
        streams.clear();
        QTest::qWait(300);
        EventStream afterwards(m_port, m_key);
        QCOMPARE(afterwards.status(), 200);
    }

    // The scheduler stops and comes back under a running stream: a "resubscribed" event, then
    // the events of a new job as before.
    void schedulerRestartResubscribes() {
        EventStream stream(m_port, m_key);
        QCOMPARE(stream.status(), 200);
        const QString dir = qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR");
        QFile pidFile(dir + QStringLiteral("/cupsd.pid"));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 pid = pidFile.readAll().trimmed().toLongLong();
        pidFile.close();
        QVERIFY(pid > 1);
        QVERIFY(testing::signalPid(pid, SIGTERM));
        QTRY_VERIFY_WITH_TIMEOUT(!testing::signalPid(pid, 0), 10000);

        // The new scheduler must not inherit this test's output: ctest waits for every holder of
        // its pipe to close it, and this scheduler lives until the fixture stops it.
        QProcess scheduler;
        scheduler.setProgram(QStringLiteral("/usr/sbin/cupsd"));
        scheduler.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), dir + QStringLiteral("/etc/cupsd.conf"),
                                QStringLiteral("-s"), dir + QStringLiteral("/etc/cups-files.conf")});
        scheduler.setStandardInputFile(QProcess::nullDevice());
        scheduler.setStandardOutputFile(dir + QStringLiteral("/log/cupsd.out"), QIODevice::Append);
        scheduler.setStandardErrorFile(dir + QStringLiteral("/log/cupsd.out"), QIODevice::Append);
        qint64 restarted = 0;
        QVERIFY(scheduler.startDetached(&restarted));
        QVERIFY(pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pidFile.write(QByteArray::number(restarted) + '\n'); // the fixture's stop.sh ends this one
        pidFile.close();
        QTRY_VERIFY_WITH_TIMEOUT(cupstest::runTool(QStringLiteral("/usr/bin/lpstat"), {QStringLiteral("-r")})
                                     .out.contains(QLatin1String("scheduler is running")),
                                 20000);

        const int resubscribed =
            stream.waitFor([](const StreamEvent& e) { return e.type == "resubscribed"; });
        QVERIFY2(resubscribed >= 0, stream.body().constData());
        QVERIFY(stream.events()[resubscribed].data["message"].is_string());

        const int id = printBytes(QStringLiteral("Event after restart"));
        QVERIFY(id > 0);
        QVERIFY(stream.waitFor(
                    [id](const StreamEvent& e) {
                        return e.type == "job" && e.data["jobId"] == id && e.data["state"] == "completed";
                    },
                    20000, resubscribed) >= 0);
    }
};

int main(int argc, char** argv) {
    return e2e::runWithProgram<TestEvents>(argc, argv);
}

#include "tst_e2e_events.moc"
