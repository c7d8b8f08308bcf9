// A scheduler that stops answering (SIGSTOP on a private cupsd): every libcups call of the
// printing layer gives up within its deadline and says the scheduler is unavailable, calls on
// several threads do not wait for one another, and nothing sent meanwhile prints later.

#include "printing/cups_connection.h"
#include "printing/cups_submission.h"
#include "printing/job_states.h"
#include "printing/printers.h"
#include "private_scheduler.h"

#include <QElapsedTimer>
#include <QTest>

#include <cups/cups.h>

#include <functional>
#include <future>
#include <vector>

namespace {

constexpr std::chrono::milliseconds kDeadline{1000};

printing::JobTicket ticket(const QString& name) {
    printing::JobTicket ticket;
    ticket.queue = QStringLiteral("Office_Laser");
    ticket.jobName = name;
    ticket.documentFormat = "application/vnd.cups-raw";
    ticket.timeoutMs = static_cast<int>(kDeadline.count());
    return ticket;
}

// What one call reports: true when it said "scheduler unavailable".
using Call = std::function<bool()>;

} // namespace

class TestSchedulerDeadline : public QObject {
    Q_OBJECT

    testing::PrivateScheduler m_scheduler;
    int m_jobId = 0;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scheduler.start());
        // libcups reads CUPS_SERVER once per thread; every thread of this test asks this scheduler.
        qputenv("CUPS_SERVER", m_scheduler.server().toUtf8());
        // A job held at the scheduler, to be asked about and cancelled while it is paused.
        printing::JobTicket held = ticket(QStringLiteral("held"));
        const printing::SubmissionResult submitted = printing::submitJob(held, QByteArrayView("held job"));
        QVERIFY2(submitted.accepted(), qPrintable(submitted.error));
        m_jobId = submitted.jobId;
    }

    void cleanup() { m_scheduler.resume(); }

    void pausedSchedulerIsUnavailable_data() {
        QTest::addColumn<Call>("call");
        // Beyond the deadline, how long a call may take: a submission whose answer did not come
        // asks once more (for half the deadline) whether the job was made.
        QTest::addColumn<qint64>("grace");
        const int id = m_jobId;
        QTest::newRow("job state") << Call([id] {
            return printing::jobStatus(id, kDeadline).lookup == printing::JobStatus::Lookup::Unavailable;
        }) << qint64(1000);
        QTest::newRow("cancel") << Call([id] {
            return printing::cancelPrintJob(id, kDeadline).outcome ==
                   printing::CancelResult::Outcome::Unavailable;
        }) << qint64(1000);
        QTest::newRow("submission") << Call([] {
            const printing::SubmissionResult result =
                printing::submitJob(ticket(QStringLiteral("paused")), QByteArrayView("x"));
            return !result.accepted() && result.failure == printing::SubmissionResult::Failure::Unavailable &&
                   result.deadlinePassed && result.error.contains(u"did not answer");
        }) << qint64(kDeadline.count() / 2 + 1000);
        QTest::newRow("a request on a connection of one's own") << Call([] {
            printing::CupsConnection cups(kDeadline);
            ipp_t* response = cups.doRequest(ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
            ippDelete(response);
            return response == nullptr && cups.unavailable() &&
                   cups.unavailableReason().contains(u"did not answer");
        }) << qint64(1000);
    }
    // Ten at once on ten threads: each within the deadline and its grace, none after another.
    void pausedSchedulerIsUnavailable() {
        QFETCH(Call, call);
        QFETCH(qint64, grace);
        m_scheduler.pause();
        QElapsedTimer clock;
        clock.start();
        std::vector<std::future<std::pair<bool, qint64>>> calls;
        for (int i = 0; i < 10; ++i) {
            calls.push_back(std::async(std::launch::async, [call, clock] {
                return std::pair{call(), clock.elapsed()};
            }));
        }
        for (auto& pending : calls) {
            const auto [unavailable, elapsed] = pending.get();
            QVERIFY(unavailable);
            QVERIFY2(elapsed < kDeadline.count() + grace, QByteArray::number(elapsed).constData());
        }
    }

    // Once it answers again, the next print goes through, and nothing sent while it was paused
    // was printed: no document of that time reached its spool.
    void nothingFromThePausePrintsLater() {
        QVERIFY(printing::jobStatus(m_jobId, kDeadline).lookup == printing::JobStatus::Lookup::Found);
        const QDir spool(m_scheduler.cupsDir() + QStringLiteral("/spool"));
        const QStringList before = spool.entryList({QStringLiteral("d*")}, QDir::Files);
        m_scheduler.pause();
        const printing::SubmissionResult lost =
            printing::submitJob(ticket(QStringLiteral("lost")), QByteArrayView("lost"));
        QVERIFY(!lost.accepted());
        m_scheduler.resume();
        const printing::SubmissionResult next =
            printing::submitJob(ticket(QStringLiteral("next")), QByteArrayView("next"));
        QVERIFY2(next.accepted(), qPrintable(next.error));
        QTest::qWait(2000); // time for anything the scheduler still held to come out
        QStringList added = spool.entryList({QStringLiteral("d*")}, QDir::Files);
        for (const QString& name : before) {
            added.removeOne(name);
        }
        QCOMPARE(added, QStringList{QStringLiteral("d%1-001").arg(next.jobId, 5, 10, QLatin1Char('0'))});
    }

    // A scheduler started again (same port, fresh spool) has closed the connection this thread
    // kept from its last lookup and print: the next ones go through on a new connection, and the
    // job is made once. Last: the restart forgets the jobs the tests above made.
    void keptConnectionOutlivesARestart() {
        printing::Printers printers(kDeadline);
        QVERIFY(printers.printTarget(QStringLiteral("Office Laser")));
        const printing::SubmissionResult before =
            printing::submitJob(ticket(QStringLiteral("before restart")), QByteArrayView("before"));
        QVERIFY2(before.accepted(), qPrintable(before.error));
        QVERIFY(m_scheduler.start());
        QString unreachable;
        const std::optional<printing::Printer> target =
            printers.printTarget(QStringLiteral("Office Laser"), &unreachable);
        QVERIFY2(target, qPrintable(unreachable));
        QCOMPARE(target->queueName, QStringLiteral("Office_Laser"));
        const printing::SubmissionResult after =
            printing::submitJob(ticket(QStringLiteral("after restart")), QByteArrayView("after"));
        QVERIFY2(after.accepted(), qPrintable(after.error));
        const QDir spool(m_scheduler.cupsDir() + QStringLiteral("/spool"));
        QCOMPARE(spool.entryList({QStringLiteral("d*")}, QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSchedulerDeadline)
#include "tst_scheduler_deadline.moc"
