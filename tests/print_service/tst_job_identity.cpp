// A job id names one job. A scheduler killed before it saved its jobs starts again with none and
// numbers new jobs from 1: the agent's earlier job of that id then reads "unknown" with the reason,
// and the other job that now has the id is neither shown nor cancelled.

#include "cups_test_support.h"
#include "print_service/cups_print_service.h"
#include "print_service/job_store.h"
#include "private_scheduler.h"

#include <QCoroTask>
#include <QTest>

#include <optional>

namespace {

// The task's result, waited for on this thread's loop (a result has no empty state of its own).
template <typename T> T wait(QCoro::Task<T> task) {
    std::optional<T> result;
    QCoro::waitFor([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

} // namespace

class TestJobIdentity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        cupstest::isolateCupsClient(m_home);
        QVERIFY(m_scheduler.start());
        // Before any thread of libcups reads it: every thread then talks to this scheduler.
        qputenv("CUPS_SERVER", m_scheduler.server().toLocal8Bit());
        qputenv("TOLVANE_TEST_CUPS_DIR", m_scheduler.cupsDir().toLocal8Bit());
    }

    void aLostJobIsNeverAnotherOne() {
        QTemporaryDir dir;
        host::JobStore store({dir.filePath(QStringLiteral("jobs.sqlite"))});
        host::CupsPrintService::Options options;
        options.followEvents = false;
        host::CupsPrintService service(options, store);
        // A stopped queue keeps both jobs pending: cancellable, were the wrong one asked for.
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/cupsdisable"), {QStringLiteral("Office_Laser")})
                     .exitCode,
                 0);
        printing::BytesJob job;
        job.printerName = QStringLiteral("Office Laser");
        job.jobName = QStringLiteral("Ours");
        job.data = QByteArray("%!PS\nshowpage\n");
        const printing::Result<printing::PrintReceipt> printed = wait(service.print(job));
        QVERIFY2(printed.ok(), qPrintable(printed.ok() ? QString() : printed.error().message));
        const int id = printed.value().jobId;
        QCOMPARE(wait(service.job(id)).value().state, QStringLiteral("pending"));

        QVERIFY(m_scheduler.start()); // a fresh scheduler: no jobs, ids from 1 again
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/cupsdisable"), {QStringLiteral("Office_Laser")})
                     .exitCode,
                 0);
        int other = 0;
        while (other < id) {
            const QString file = m_home.filePath(QStringLiteral("other.ps"));
            QFile document(file);
            QVERIFY(document.open(QIODevice::WriteOnly) && document.write("%!PS\nshowpage\n") > 0);
            document.close();
            QCOMPARE(cupstest::runTool(QStringLiteral("/usr/bin/lp"),
                                       {QStringLiteral("-d"), QStringLiteral("Office_Laser"),
                                        QStringLiteral("-t"), QStringLiteral("Someone else's"), file})
                         .exitCode,
                     0);
            other = cupstest::latestJobId();
        }
        QCOMPARE(other, id);

        const printing::Result<printing::JobRecord> read = wait(service.job(id));
        QVERIFY(read.ok());
        QCOMPARE(read.value().state, QStringLiteral("unknown"));
        QCOMPARE(read.value().name, QStringLiteral("Ours"));
        QVERIFY2(read.value().message.contains(QLatin1String("scheduler lost it")),
                 qPrintable(read.value().message));
        const printing::Result<printing::JobRecord> cancelled = wait(service.cancel(id));
        QVERIFY(!cancelled.ok());
        QCOMPARE(cancelled.error().code, printing::ErrorCode::JobFinished);
        QCOMPARE(cupstest::jobState(id), int(IPP_JSTATE_PENDING));
        const printing::Result<QList<printing::JobRecord>> listed = wait(service.recentJobs(5));
        QVERIFY(listed.ok());
        QCOMPARE(listed.value().size(), 1);
        QCOMPARE(listed.value().first().state, QStringLiteral("unknown"));
    }

private:
    QTemporaryDir m_home;
    testing::PrivateScheduler m_scheduler;
};

QTEST_GUILESS_MAIN(TestJobIdentity)
#include "tst_job_identity.moc"
