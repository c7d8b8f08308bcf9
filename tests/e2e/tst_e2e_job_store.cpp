// The job store through the real program and the private scheduler: a job printed before the agent
// was stopped (SIGTERM) or killed (SIGKILL) is read, listed, followed and cancelled after it
// starts again, and printed once; and the store's faults, each with the program's own answer: a
// damaged file, a second agent, a folder that cannot be written, a full disk.

#include "cups_test_support.h"
#include "e2e_support.h"

#include <QDirIterator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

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

// One request on a connection of its own, blocking (the test's client threads each run one after
// another): the status and body; status -1 when nothing could be sent (no agent listening), 0 when
// the connection broke before an answer came.
std::pair<int, QByteArray> exchange(quint16 port, const QByteArray& method, const QByteArray& path,
                                    const QByteArray& key, const QByteArray& body = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {-1, {}};
    }
    const QByteArray request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + "x-api-key: " + key +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n\r\n" + body;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return {0, {}};
    }
    QByteArray answer;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, got);
    }
    ::close(fd);
    const qsizetype head = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 ") || head < 0) {
        return {0, {}};
    }
    return {answer.mid(9, 3).toInt(), answer.mid(head + 4)};
}

// The jobs the scheduler has not finished on `queue`, by name: how many carry each. (A listing
// of finished jobs too stops at 500.)
std::map<QString, int> activeJobNamesOn(const QString& queue) {
    cups_job_t* jobs = nullptr;
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    std::map<QString, int> names;
    for (int i = 0; i < count; ++i) {
        ++names[QString::fromUtf8(jobs[i].title)];
    }
    cupsFreeJobs(count, jobs);
    return names;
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
        // Jobs to this queue wait, unfinished, until they are cancelled.
        QVERIFY(cupstest::addStoppedQueue(kQueue, kPrinter));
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

    // 5,000 prints and cancels from 40 clients at once, the agent killed (SIGKILL) half-way and
    // started again on the same store; the clients go on. Every print answered "success" (before
    // the kill or after) is in the store and at the scheduler exactly once, under its own id; a
    // print cut off by the kill is there at most once; no job the scheduler holds is unknown to
    // the store. Nothing is retried: a print whose answer was lost stays lost to its client.
    void killedUnderLoadLosesAndDoublesNothing() {
        constexpr int kOperations = 5000;
        constexpr int kClients = 40;
        const QString queue = QStringLiteral("Job_Store_Load");
        const QString device =
            QStringLiteral("file://%1/out/%2.prn").arg(qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR"), queue);
        QCOMPARE(
            cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                              {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                               device, QStringLiteral("-m"), QStringLiteral("drv:///sample.drv/generic.ppd")})
                .exitCode,
            0);
        const auto removeQueue = qScopeGuard([&queue] {
            cupstest::runTool(QStringLiteral("/usr/bin/cancel"),
                              {QStringLiteral("-a"), QStringLiteral("-x"), queue});
            cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-x"), queue});
        });
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/cupsdisable"), {queue}).exitCode, 0);

        QTemporaryDir storeFolder;
        const QHash<QString, QString> store{
            {QStringLiteral("TOLVANE_JOB_STORE_FILE"), storeFolder.filePath(QStringLiteral("jobs.sqlite"))}};
        auto agent = std::make_unique<e2e::Agent>();
        QVERIFY2(agent->start(m_program, store), qPrintable(agent->output()));

        struct Printed {
            int id = 0;
            QString name;
            bool beforeKill = false;
        };
        std::mutex mutex;
        QList<Printed> printed;  // answered "success"
        QStringList unanswered;  // prints whose answer the kill cut off
        QStringList unavailable; // prints answered 503: the scheduler did not answer in time
        std::atomic<int> next{0};
        std::atomic<int> answeredPrints{0};
        std::atomic<int> cancels{0};
        std::atomic<bool> killed{false};
        std::atomic<quint16> port{agent->port()};
        const QByteArray key = m_key;
        const QByteArray printer = QUrl::toPercentEncoding(queue);
        const auto client = [&](int number) {
            QList<int> mine;
            for (int op = next++; op < kOperations; op = next++) {
                // One in five is a cancel of one of this client's own jobs, when it has one.
                if (op % 5 == 4 && !mine.isEmpty()) {
                    const auto [status, body] =
                        exchange(port, "DELETE", "/v1/jobs/" + QByteArray::number(mine.takeFirst()), key);
                    cancels += status == 200 ? 1 : 0;
                    continue;
                }
                const QString name = QStringLiteral("load %1-%2").arg(number).arg(op);
                const bool before = !killed;
                const QByteArray body = QByteArray::fromStdString(Json{
                    {"printer", queue.toStdString()},
                    {"jobName", name.toStdString()},
                    {"data",
                     QByteArray("LOAD\n").toBase64().toStdString()}}.dump());
                // Sent again only when it never reached an agent (none listening): that cannot double it.
                auto [status, answer] = exchange(port, "POST", "/v1/print/bytes", key, body);
                for (int tries = 0; status == -1 && tries < 3000; ++tries) {
                    QThread::msleep(20);
                    std::tie(status, answer) = exchange(port, "POST", "/v1/print/bytes", key, body);
                }
                const Json json = Json::parse(answer.toStdString(), nullptr, false);
                const std::lock_guard lock(mutex);
                if (status == 200 && json.is_object() && json.value("status", std::string()) == "success") {
                    const int id = json.value("jobId", 0);
                    printed.append({id, name, before && !killed});
                    mine.append(id);
                    ++answeredPrints;
                } else if (status == 0) {
                    unanswered.append(name); // cut off by the kill
                } else if (status == 503) {
                    unavailable.append(name);
                } else {
                    qWarning("print %s: %d %s", qPrintable(name), status, answer.constData());
                }
            }
        };
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back(client, i);
        }
        QTRY_VERIFY_WITH_TIMEOUT(answeredPrints >= kOperations * 2 / 5, 300000);
        killed = true;
        agent->signal(SIGKILL);
        QCOMPARE(agent->endedWith(15000), -1);
        auto second = std::make_unique<e2e::Agent>();
        QVERIFY2(second->start(m_program, store), qPrintable(second->output()));
        port = second->port();
        QTRY_VERIFY_WITH_TIMEOUT(next >= kOperations + kClients, 300000);
        for (std::thread& thread : clients) {
            thread.join();
        }

        // At the scheduler: each answered print under its own id and name; no name twice among
        // the jobs still waiting (a print made twice would wait twice: nothing cancels a job
        // whose id its client never heard).
        const std::map<QString, int> waiting = activeJobNamesOn(queue);
        std::set<int> ids;
        int beforeKill = 0;
        for (const Printed& job : std::as_const(printed)) {
            QVERIFY2(ids.insert(job.id).second,
                     qPrintable(QStringLiteral("id %1 answered twice").arg(job.id)));
            QCOMPARE(cupstest::jobAttributes(job.id).name, job.name);
            beforeKill += job.beforeKill ? 1 : 0;
        }
        for (const auto& [name, count] : waiting) {
            QVERIFY2(count == 1, qPrintable(QStringLiteral("%1 waits %2 times").arg(name).arg(count)));
        }
        // In the store: every answered print under its id and name, and every job waiting at
        // the scheduler (those cut off by the kill included: the store knew them first).
        std::map<int, QString> listed;
        std::set<QString> listedNames;
        int before = 0;
        for (;;) {
            const e2e::HttpReply page =
                get(*second, QStringLiteral("/v1/jobs?limit=200") +
                                 (before > 0 ? QStringLiteral("&before=%1").arg(before) : QString()));
            QCOMPARE(page.status, 200);
            const Json jobs = page.json()["jobs"];
            if (jobs.empty()) {
                break;
            }
            for (const Json& job : jobs) {
                const QString name = QString::fromStdString(job["name"].get<std::string>());
                QVERIFY(listed.emplace(job["id"].get<int>(), name).second);
                QVERIFY2(listedNames.insert(name).second, qPrintable(name));
                before = job["id"].get<int>();
            }
        }
        for (const Printed& job : std::as_const(printed)) {
            const auto found = listed.find(job.id);
            QVERIFY2(found != listed.end() && found->second == job.name, qPrintable(job.name));
        }
        // What the kill cut off the store knew first: a job of it waiting at the scheduler was
        // adopted at the restart. (A print answered 503 because the scheduler, loaded with
        // thousands of jobs, did not answer within the deadline may still have been made: that
        // gap is counted, not hidden.)
        int madeDespite503 = 0;
        for (const auto& [name, count] : waiting) {
            if (unavailable.contains(name)) {
                madeDespite503 += listedNames.count(name) == 0 ? 1 : 0;
                continue;
            }
            QVERIFY2(listedNames.count(name) == 1, qPrintable(name + QStringLiteral(" is not in the store")));
        }
        QVERIFY2(beforeKill >= kOperations / 4, qPrintable(QString::number(beforeKill)));
        QVERIFY(printed.size() > beforeKill); // the clients went on after the restart
        QVERIFY(cancels > 0);
        qInfo("%d prints answered (%d before the kill), %d cancels, %d cut off by the kill, %d answered 503 "
              "(%d of them made at the scheduler all the same)",
              int(printed.size()), beforeKill, int(cancels), int(unanswered.size()), int(unavailable.size()),
              madeDespite503);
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
