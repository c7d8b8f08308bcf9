// The job store through the real program and the private scheduler: a job printed before the agent
// was stopped (SIGTERM) or killed (SIGKILL) is read, listed, followed and cancelled after it
// starts again, and printed once; and the store's faults, each with the program's own answer: a
// damaged file, a second agent, a folder that cannot be written, a full disk.

#include "cups_test_support.h"
#include "e2e_support.h"

#include <QDirIterator>

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>

using e2e::EventStream;
using e2e::Json;
using e2e::StreamEvent;

namespace {

const QString kQueue = QStringLiteral("Job_Store_Stopped");
const QString kPrinter = QStringLiteral("Job Store Stopped");

quint16 portOf(const e2e::Agent& agent) {
    return quint16(QUrl(agent.url(QString())).port());
}

// How many jobs the scheduler holds under this name, read with libcups.
int jobsNamed(const QString& name) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    int named = 0;
    for (int i = 0; i < count; ++i) {
        named += QString::fromUtf8(jobs[i].title) == name ? 1 : 0;
    }
    cupsFreeJobs(count, jobs);
    return named;
}

} // namespace

class TestJobStoreEndToEnd : public QObject {
    Q_OBJECT
public:
    explicit TestJobStoreEndToEnd(QString program)
        : m_program(std::move(program)) {}

private:
    e2e::HttpReply print(const e2e::Agent& agent, const QString& jobName) {
        const Json body = {{"data", QByteArray("JOB STORE\n").toBase64().toStdString()},
                           {"printer", kPrinter.toStdString()},
                           {"jobName", jobName.toStdString()}};
        return e2e::fetch(m_manager, "POST", agent.url(QStringLiteral("/v1/print/bytes")), m_key,
                          QByteArray::fromStdString(body.dump()));
    }
    int printedId(const e2e::Agent& agent, const QString& jobName) {
        const e2e::HttpReply reply = print(agent, jobName);
        if (reply.status != 200) {
            qWarning("print failed: %d %s", reply.status, reply.body.constData());
            return 0;
        }
        return reply.json().value("jobId", 0);
    }
    e2e::HttpReply get(const e2e::Agent& agent, const QString& path) {
        return e2e::fetch(m_manager, "GET", agent.url(path), m_key);
    }

    QString m_program;
    QNetworkAccessManager m_manager;
    QByteArray m_key;
    QTemporaryDir m_client;

private Q_SLOTS:
    void initTestCase() {
        REQUIRE_E2E_FIXTURES();
        m_key = e2e::makeApiKey(e2e::validToken());
        QVERIFY(!m_key.isEmpty());
        cupstest::isolateCupsClient(m_client);
        // A stopped queue: its jobs wait, pending, for as long as the test needs them unfinished.
        const QString device =
            QStringLiteral("file://%1/out/%2.prn").arg(qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR"), kQueue);
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                                   {QStringLiteral("-p"), kQueue, QStringLiteral("-D"), kPrinter,
                                    QStringLiteral("-E"), QStringLiteral("-v"), device, QStringLiteral("-m"),
                                    QStringLiteral("drv:///sample.drv/generic.ppd")})
                     .exitCode,
                 0);
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/cupsdisable"), {kQueue}).exitCode, 0);
    }
    void cleanupTestCase() {
        cupstest::runTool(QStringLiteral("/usr/bin/cancel"), {QStringLiteral("-a"), kQueue});
        cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-x"), kQueue});
    }

    // Stopped cleanly or killed, the agent starts again knowing the job: it reads it, lists it
    // first, tells a stream that resumes with the old run's Last-Event-ID what it missed and the
    // job's state, and cancels it. The scheduler holds it once.
    void restartKeepsTheJob_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void restartKeepsTheJob() {
        QFETCH(int, signal);
        const QString name = QStringLiteral("Kept across a restart %1").arg(signal);
        e2e::Agent first;
        QVERIFY2(first.start(m_program), qPrintable(first.output()));
        EventStream before(portOf(first), m_key);
        QCOMPARE(before.status(), 200);
        const int id = printedId(first, name);
        QVERIFY(id > 0);
        const int seen =
            before.waitFor([id](const StreamEvent& e) { return e.type == "job" && e.data["jobId"] == id; });
        QVERIFY(seen >= 0);
        const QByteArray lastEventId = before.events()[seen].id;

        first.signal(signal);
        if (signal == SIGTERM) {
            QVERIFY2(first.endsCleanly(15000), qPrintable(first.output()));
        } else {
            QCOMPARE(first.endedWith(15000), -1);
        }
        e2e::Agent second;
        QVERIFY2(second.start(m_program, {{QStringLiteral("HOME"), first.home()}}),
                 qPrintable(second.output()));

        const e2e::HttpReply read = get(second, QStringLiteral("/v1/jobs/%1").arg(id));
        QCOMPARE(read.status, 200);
        QCOMPARE_JSON(read.json()["job"]["state"], "pending");
        QCOMPARE_JSON(read.json()["job"]["name"], name.toStdString());
        QCOMPARE_JSON(read.json()["job"]["printer"], kPrinter.toStdString());
        const e2e::HttpReply list = get(second, QStringLiteral("/v1/jobs?limit=1"));
        QCOMPARE(list.status, 200);
        QCOMPARE(list.json()["jobs"].size(), size_t(1));
        QCOMPARE_JSON(list.json()["jobs"][0]["id"], id);

        EventStream after(portOf(second), m_key, lastEventId);
        QCOMPARE(after.status(), 200);
        QTRY_VERIFY_WITH_TIMEOUT(!after.events().isEmpty(), 10000);
        QCOMPARE(after.events().first().type, QByteArray("missed"));
        QVERIFY2(QString::fromStdString(after.events().first().data.value("message", std::string()))
                     .contains(QLatin1String("GET /v1/jobs")),
                 after.events().first().data.dump().c_str());
        QVERIFY2(after.waitFor([id](const StreamEvent& e) {
            return e.type == "job" && e.data["jobId"] == id && e.data["state"] == "pending";
        }) >= 0,
                 after.body().constData());

        const e2e::HttpReply cancel =
            e2e::fetch(m_manager, "DELETE", second.url(QStringLiteral("/v1/jobs/%1").arg(id)), m_key);
        QCOMPARE(cancel.status, 200);
        QCOMPARE_JSON(cancel.json()["job"]["state"], "canceled");
        QVERIFY(after.waitFor([id](const StreamEvent& e) {
            return e.type == "job" && e.data["jobId"] == id && e.data["state"] == "canceled";
        }) >= 0);
        QCOMPARE(cupstest::jobState(id), int(IPP_JSTATE_CANCELED));
        QCOMPARE(jobsNamed(name), 1);
    }

    // Listing: newest first, paged with `before`, filtered by state; bad parameters are 400.
    void listsPagesAndFilters() {
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        QList<int> ids;
        for (int i = 0; i < 3; ++i) {
            ids.prepend(printedId(agent, QStringLiteral("Listed %1").arg(i)));
            QVERIFY(ids.first() > 0);
        }
        QCOMPARE(e2e::fetch(m_manager, "DELETE", agent.url(QStringLiteral("/v1/jobs/%1").arg(ids[1])), m_key)
                     .status,
                 200);
        const auto idsOf = [](const e2e::HttpReply& reply) {
            QList<int> list;
            const Json body = reply.json();
            for (const Json& job : body["jobs"]) {
                list.append(job["id"].get<int>());
            }
            return list;
        };
        const e2e::HttpReply all = get(agent, QStringLiteral("/v1/jobs"));
        QVERIFY2(all.status == 200, all.body.constData());
        QCOMPARE(idsOf(all), ids);
        QCOMPARE(idsOf(get(agent, QStringLiteral("/v1/jobs?limit=2"))), ids.mid(0, 2));
        QCOMPARE(idsOf(get(agent, QStringLiteral("/v1/jobs?limit=2&before=%1").arg(ids[1]))), ids.mid(2));
        QCOMPARE(idsOf(get(agent, QStringLiteral("/v1/jobs?state=canceled"))), QList<int>{ids[1]});
        QCOMPARE(idsOf(get(agent, QStringLiteral("/v1/jobs?state=pending&before=%1").arg(ids[0]))),
                 QList<int>{ids[2]});
        for (const QString& bad :
             {QStringLiteral("limit=0"), QStringLiteral("limit=201"), QStringLiteral("limit=x"),
              QStringLiteral("before=-1"), QStringLiteral("state=lost")}) {
            const e2e::HttpReply reply = get(agent, QStringLiteral("/v1/jobs?") + bad);
            QVERIFY2(reply.status == 400, qPrintable(bad + u' ' + QString::fromUtf8(reply.body)));
        }
        QCOMPARE(e2e::fetch(m_manager, "GET", agent.url(QStringLiteral("/v1/jobs"))).status, 401);
    }

    // A damaged file is moved aside with a timestamp, said in one line, and a new store made.
    void damagedStoreIsMovedAside() {
        e2e::Agent agent;
        const QString folder = agent.home() + QStringLiteral("/.local/state/tolvane");
        QVERIFY(QDir().mkpath(folder));
        QFile damaged(folder + QStringLiteral("/jobs.sqlite"));
        QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write(QByteArray(8192, '\x42')) == 8192);
        damaged.close();
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        QVERIFY2(agent.output().contains(QLatin1String("moved aside to ") + folder +
                                         QStringLiteral("/jobs.sqlite.damaged-")),
                 qPrintable(agent.output()));
        QCOMPARE(QDir(folder).entryList({QStringLiteral("jobs.sqlite.damaged-*")}, QDir::Files).size(), 1);
        const int id = printedId(agent, QStringLiteral("After a damaged store"));
        QVERIFY(id > 0);
        QCOMPARE_JSON(get(agent, QStringLiteral("/v1/jobs")).json()["jobs"][0]["id"], id);
    }

    // A second agent on the same store ends at once, saying why; the first serves on.
    void secondAgentIsRefused() {
        e2e::Agent first;
        QVERIFY2(first.start(m_program), qPrintable(first.output()));
        e2e::Agent second;
        QVERIFY(!second.start(m_program, {{QStringLiteral("HOME"), first.home()}}));
        QCOMPARE(second.endedWith(10000), 1);
        QVERIFY2(second.output().contains(QLatin1String("Another Tolvane agent is using the job store")),
                 qPrintable(second.output()));
        QVERIFY(printedId(first, QStringLiteral("First agent serves on")) > 0);
    }

    // A store that cannot be written: said at start; read-only routes answer; a print is 503
    // with the reason and nothing reaches the scheduler.
    void storeThatCannotBeWritten_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("folder cannot be made") << QStringLiteral("blocked");
        QTest::newRow("disk full") << QStringLiteral("full");
    }
    void storeThatCannotBeWritten() {
        QFETCH(QString, fault);
        e2e::Agent agent;
        QString state = agent.home() + QStringLiteral("/blocked");
        bool mounted = false;
        const QString mountPoint = agent.home() + QStringLiteral("/small");
        const auto unmount = qScopeGuard([&] {
            if (mounted) {
                ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
            }
        });
        struct rlimit unlimited {};
        getrlimit(RLIMIT_FSIZE, &unlimited);
        if (fault == QLatin1String("blocked")) {
            QFile blocker(state);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            state += QStringLiteral("/state");
        } else {
            QVERIFY(QDir().mkpath(mountPoint));
            mounted =
                ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") == 0;
            state = mountPoint;
            if (mounted) {
                QFile filler(mountPoint + QStringLiteral("/filler"));
                QVERIFY(filler.open(QIODevice::WriteOnly));
                while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
                }
            } else {
                // No tmpfs may be mounted here: a file-size limit of 0, inherited by the program,
                // stands in for the full disk (its writes fail the same way).
                qWarning("No tmpfs could be mounted: a file-size limit stands in for the full disk");
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit none = unlimited;
                none.rlim_cur = 0;
                QVERIFY(setrlimit(RLIMIT_FSIZE, &none) == 0);
            }
        }
        const int before = cupstest::latestJobId();
        const bool started = agent.start(m_program, {{QStringLiteral("XDG_STATE_HOME"), state}});
        setrlimit(RLIMIT_FSIZE, &unlimited);
        QVERIFY2(started, qPrintable(agent.output()));
        QVERIFY2(agent.output().contains(QLatin1String("The job store cannot be written")),
                 qPrintable(agent.output()));
        QCOMPARE(get(agent, QStringLiteral("/v1/printers")).status, 200);
        const e2e::HttpReply printed = print(agent, QStringLiteral("Not recorded"));
        QCOMPARE(printed.status, 503);
        const QString message = QString::fromStdString(printed.json().value("message", std::string()));
        QVERIFY2(message.startsWith(QLatin1String("The job store cannot be written: ")), qPrintable(message));
        if (mounted) {
            QVERIFY2(message.contains(QLatin1String("the disk is full")), qPrintable(message));
        }
        QCOMPARE(cupstest::latestJobId(), before);
        QCOMPARE(get(agent, QStringLiteral("/v1/jobs")).status, 503);
    }
};

int main(int argc, char** argv) {
    return e2e::runWithProgram<TestJobStoreEndToEnd>(argc, argv);
}
#include "tst_e2e_job_store.moc"
