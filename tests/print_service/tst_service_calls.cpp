// The print service's calls as the routes and the dashboard make them: checked before any work,
// run on the service's threads, each caller resumed with its own result; admission and shutdown;
// two services side by side share nothing.

#include "cups_test_support.h"
#include "service_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoroTask>
#include <QTest>

#include <vector>

using servicetest::args;
using servicetest::call;
using servicetest::describe;

namespace {

// Turns event following off for the services that tests build themselves; the other options keep
// their defaults.
host::CupsPrintService::Options quietOptions() {
    host::CupsPrintService::Options options;
    options.followEvents = false;
    return options;
}

// Sets only the printer and a black 40 by 60 pixel PNG, so paper size, copies and job name keep
// the defaults of ImageJob.
printing::ImageJob labelImage(const QString& printer) {
    printing::ImageJob job;
    job.printerName = printer;
    job.image = servicetest::blackPng(40, 60);
    return job;
}

} // namespace

// Tests that only make calls use the shared service from servicetest::service(). Those that stop a
// service, starve it or destroy it build their own with its own job store, so the shared one stays
// usable whatever order the tests run in.
class TestServiceCalls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. The directory must exist before the CUPS client is pointed at
    // it, hence the check first.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        cupstest::isolateCupsClient(m_home);
    }

    // Refused before any printer is looked at: no scheduler needed.
    void jobsAreCheckedFirst_data() {
        // The order here is the order in which each row streams its values, and the types must
        // match those in QFETCH. Qt Test turns the plain literals in the rows into QString.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QCborMap>("arguments");
        QTest::addColumn<QString>("answer");
        // A valid image and a printer name in the rows leave the tested argument as the reason for
        // the refusal. The answers speak of that argument and not of the printer, which shows
        // which check comes first.
        const QByteArray image = servicetest::blackPng(4, 4);
        const QString nowhere = QStringLiteral("Nowhere");
        QTest::newRow("no copies") << "printDocument"
                                   << args({{"imageBytes", image}, {"printerName", nowhere}, {"copies", 0}})
                                   << "INVALID_ARGUMENTS: Copies must be at least 1";
        // 1 << 31 is 2147483648, one more than the largest int. The shift is done in qint64
        // because the result does not fit in 32 signed bits.
        QTest::newRow("copies past INT_MAX")
            << "printDocument"
            << args({{"imageBytes", image}, {"printerName", nowhere}, {"copies", qint64{1} << 31}})
            << "INVALID_ARGUMENTS: Copies must be at most 2147483647";
        // Infinity is greater than zero, so a check for positive numbers alone would let it pass;
        // the size must be finite as well.
        QTest::newRow("endless paper")
            << "printDocument" << args({{"imageBytes", image}, {"printerName", nowhere}, {"width", qInf()}})
            << "INVALID_ARGUMENTS: Paper size must be positive";
        // No printer is named here either, yet the answer is expected to be about the missing
        // height.
        QTest::newRow("pdf, one side")
            << "printPdf" << args({{"pdfBytes", QByteArray("%PDF-1.4")}, {"width", 100}})
            << "INVALID_ARGUMENTS: Give both width and height, or neither";
        QTest::newRow("job id 0") << "jobState" << args({{"jobId", 0}}) << "JOB_NOT_FOUND: Job not found";
        // 1 << 40 is 1099511627776, which no 32-bit id can hold. It is expected to be answered as
        // an unknown job, like id 0, and not as a malformed argument.
        QTest::newRow("job id past 32 bits")
            << "cancelJob" << args({{"jobId", qint64{1} << 40}}) << "JOB_NOT_FOUND: Job not found";
    }
    void jobsAreCheckedFirst() {
        QFETCH(QString, method);
        QFETCH(QCborMap, arguments);
        QFETCH(QString, answer);
        // describe() gives the error code and message as one string, so this single comparison
        // checks both.
        QCOMPARE(describe(call(method, arguments)), answer);
    }

    // A text job is checked as the others are, before any printer is looked at.
    void textJobsAreCheckedFirst_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QVariant>("width"); // null: not given
        QTest::addColumn<QVariant>("height");
        // QFETCH needs the exact column type, which is why the rows write qint64{1} and not a
        // plain 1.
        QTest::addColumn<qint64>("copies");
        QTest::addColumn<QString>("answer");
        QTest::newRow("no text") << QByteArray() << QVariant() << QVariant() << qint64{1}
                                 << "INVALID_ARGUMENTS: Missing text";
        QTest::newRow("width alone") << QByteArray("a") << QVariant(100.0) << QVariant() << qint64{1}
                                     << "INVALID_ARGUMENTS: Give both width and height, or neither";
        // Both sides are given, so the row gets past the both-or-neither check and fails on the
        // zero height.
        QTest::newRow("no height") << QByteArray("a") << QVariant(100.0) << QVariant(0.0) << qint64{1}
                                   << "INVALID_ARGUMENTS: Paper size must be positive";
        QTest::newRow("no copies") << QByteArray("a") << QVariant() << QVariant() << qint64{0}
                                   << "INVALID_ARGUMENTS: Copies must be at least 1";
    }
    void textJobsAreCheckedFirst() {
        QFETCH(QByteArray, text);
        QFETCH(QVariant, width);
        QFETCH(QVariant, height);
        QFETCH(qint64, copies);
        QFETCH(QString, answer);
        printing::TextJob job;
        job.printerName = QStringLiteral("Nowhere");
        job.text = text;
        // A default QVariant is null while QVariant(0.0) is not, so a size of zero reaches the job
        // and only a missing one leaves the field unset.
        if (!width.isNull()) {
            job.widthMm = width.toDouble();
        }
        if (!height.isNull()) {
            job.heightMm = height.toDouble();
        }
        job.copies = copies;
        QCOMPARE(describe(servicetest::answerOf(servicetest::service().print(std::move(job)))), answer);
    }

    void printsOnTheServiceThreads() {
        REQUIRE_CUPS_FIXTURE();
        // Taken just before the call so that the new job can be told by its number; another job
        // submitted in between would break the comparison below.
        const int before = cupstest::latestJobId();
        // The printer and job names hold umlauts, so a wrong text encoding on the way to CUPS or
        // back would show.
        const servicetest::Answer result =
            call(QStringLiteral("printDocument"), args({{"imageBytes", servicetest::blackPng(40, 60)},
                                                        {"printerName", QStringLiteral("Büro Drucker")},
                                                        {"width", 148.0},
                                                        {"height", 210.0},
                                                        {"jobName", QStringLiteral("Über den Dienst")}}));
        QCOMPARE(describe(result), QStringLiteral("success"));
        const int job = cupstest::latestJobId();
        QCOMPARE(job, before + 1);
        // The whole map is compared, so a missing or an extra key fails as well. The paper was
        // asked for by size only; 148 by 210 mm must come back with the name A5.
        QCOMPARE(result.value().toMap(),
                 args({{"status", "success"},
                       {"jobName", QStringLiteral("Über den Dienst")},
                       {"jobId", job},
                       {"paper", args({{"name", "A5"}, {"width", 148.0}, {"height", 210.0}})}}));
        QCOMPARE(cupstest::jobAttributes(job).name, QStringLiteral("Über den Dienst"));
        const cupstest::PdfInfo pdf = cupstest::pdfInfo(cupstest::spooledDocument(job));
        // PDF sizes are in points, 72 to the inch: 148 / 25.4 * 72 is about 419.5 and 210 / 25.4 *
        // 72 about 595.3. The 0.6 allows for rounding.
        QVERIFY(qAbs(pdf.width - 419.5) < 0.6 && qAbs(pdf.height - 595.3) < 0.6); // A5
    }

    void eachCallerGetsItsOwnResult() {
        REQUIRE_CUPS_FIXTURE();
        // Several calls in flight at once on two lanes: each resumes with its own result.
        host::CupsPrintService& service = servicetest::service();
        // QCoro tasks start when the call is made, not when they are awaited. Keeping them here
        // lets all eight calls be under way before the first wait.
        std::vector<QCoro::Task<printing::Result<printing::JobRecord>>> jobs;
        std::vector<QCoro::Task<printing::Result<QCborArray>>> sizes;
        for (int i = 0; i < 4; ++i) {
            jobs.push_back(service.job(900000 + i));
            // Even rounds ask for a real printer, odd ones for "Nowhere 1" and "Nowhere 3", so
            // neighbouring calls must give different results and a mix-up shows.
            sizes.push_back(service.paperSizes(i % 2 == 0 ? QStringLiteral("Office Laser")
                                                          : QStringLiteral("Nowhere %1").arg(i)));
        }
        // Results are collected in the order the calls were made, whatever order they finish in.
        for (int i = 0; i < 4; ++i) {
            const printing::Result<printing::JobRecord> job = QCoro::waitFor(std::move(jobs[i]));
            QVERIFY(!job.ok());
            QCOMPARE(job.error().code, printing::ErrorCode::JobNotFound);
            const printing::Result<QCborArray> listed = QCoro::waitFor(std::move(sizes[i]));
            // An unknown printer is no error here: the call succeeds with an empty list.
            QVERIFY(listed.ok());
            QCOMPARE(listed.value().isEmpty(), i % 2 != 0);
        }
    }

    void aCallThatWaitedTooLongIsNotStarted() {
        // Declared before the service, so it is destroyed after it and the store outlives its
        // user.
        servicetest::TemporaryJobStore jobs;
        host::CupsPrintService::Options options = quietOptions();
        // No waiting time can be below zero, so the outcome does not depend on how fast the
        // threads are.
        options.callWaitLimit = std::chrono::milliseconds(-1); // every call has waited too long
        host::CupsPrintService service(options, jobs.store);
        const printing::Result<printing::PrintReceipt> printed =
            QCoro::waitFor(service.print(labelImage(QStringLiteral("Office Laser"))));
        QVERIFY(!printed.ok());
        QCOMPARE(printed.error().code, printing::ErrorCode::ServiceBusy);
        // The limit holds for reads too, not just for prints.
        QCOMPARE(QCoro::waitFor(service.recentJobs(10)).ok(), false);
        // The store is asked directly because the service would refuse this call as well.
        QCOMPARE(jobs.store.newest(10).size(), 0);
    }

    void nothingIsHandedOverOnceStopping() {
        REQUIRE_CUPS_FIXTURE();
        servicetest::TemporaryJobStore jobs;
        host::CupsPrintService service(quietOptions(), jobs.store);
        // Comes before the print, so the refusal does not depend on timing.
        service.stopHandingOver();
        const int before = cupstest::latestJobId();
        const printing::Result<printing::PrintReceipt> printed =
            QCoro::waitFor(service.print(labelImage(QStringLiteral("Office Laser"))));
        QVERIFY(!printed.ok());
        QCOMPARE(printed.error().code, printing::ErrorCode::ShuttingDown);
        QCOMPARE(printed.error().message, QStringLiteral("The agent is shutting down"));
        QCOMPARE(cupstest::latestJobId(), before);
        // Reads still work: the callers of jobs already handed over may follow them.
        QVERIFY(QCoro::waitFor(service.printers()).ok());
    }

    void aServiceThatGoesAnswersWhatItHeld() {
        REQUIRE_CUPS_FIXTURE();
        servicetest::TemporaryJobStore jobs;
        // Held by pointer so that the test can destroy the service while the tasks it returned
        // live on.
        auto service = std::make_unique<host::CupsPrintService>(quietOptions(), jobs.store);
        // With handing over stopped first, a print that a thread has already picked up is refused
        // with ShuttingDown, the same code that a dropped one gets. All twelve can then be checked
        // alike, however many had started.
        service->stopHandingOver();
        std::vector<QCoro::Task<printing::Result<printing::PrintReceipt>>> prints;
        for (int i = 0; i < 12; ++i) {
            prints.push_back(service->print(labelImage(QStringLiteral("Office Laser"))));
        }
        service.reset(); // the prints not started are dropped; their callers still get an answer
        // The service no longer exists here, so each task must finish without it; a caller left
        // without an answer would make waitFor() hang.
        for (auto& print : prints) {
            const printing::Result<printing::PrintReceipt> printed = QCoro::waitFor(std::move(print));
            QVERIFY(!printed.ok());
            QCOMPARE(printed.error().code, printing::ErrorCode::ShuttingDown);
        }
        QCOMPARE(jobs.store.newest(20).size(), 0);
    }

    void twoServicesShareNoJobs() {
        REQUIRE_CUPS_FIXTURE();
        servicetest::TemporaryJobStore firstJobs;
        servicetest::TemporaryJobStore secondJobs;
        host::CupsPrintService first(quietOptions(), firstJobs.store);
        host::CupsPrintService second(quietOptions(), secondJobs.store);
        printing::BytesJob job;
        job.printerName = QStringLiteral("Office Laser");
        job.data = QByteArray("%!PS\nshowpage\n");
        const printing::Result<printing::PrintReceipt> printed = QCoro::waitFor(first.print(job));
        // The condition keeps error() from being read on a result that succeeded.
        QVERIFY2(printed.ok(), qPrintable(printed.ok() ? QString() : printed.error().message));
        // The first service must know the job, otherwise the second one's JobNotFound would prove
        // nothing.
        QVERIFY(QCoro::waitFor(first.job(printed.value().jobId)).ok());
        const printing::Result<printing::JobRecord> other = QCoro::waitFor(second.job(printed.value().jobId));
        QVERIFY(!other.ok());
        QCOMPARE(other.error().code, printing::ErrorCode::JobNotFound);
        // The list must be empty too, not only the lookup by id.
        QCOMPARE(QCoro::waitFor(second.recentJobs(10)).value().size(), 0);
    }

private:
    // A member, so the directory that the CUPS client was pointed at stays until the last test has
    // run; it is removed with the test object.
    QTemporaryDir m_home;
};

// Supplies the application object whose event loop QCoro::waitFor() needs to resume the callers.
QTEST_MAIN(TestServiceCalls)
#include "tst_service_calls.moc"
