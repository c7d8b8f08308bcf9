// Job submission straight to the private scheduler: what reaches CUPS (the document byte for
// byte, job name, copies, media, queue), and what a refusal leaves behind (nothing).

#include "cups_test_support.h"
#include "printing/cups_connection.h"
#include "printing/cups_submission.h"
#include "printing/job_states.h"

#include <QFile>
#include <QTest>

using printing::JobTicket;
using printing::MediaSize;
using printing::PageOrientation;

Q_DECLARE_METATYPE(JobTicket)

namespace {

JobTicket ticket(const QString& queue, const QString& name, int copies = 1) {
    JobTicket ticket;
    ticket.queue = queue;
    ticket.jobName = name;
    ticket.copies = copies;
    return ticket;
}

const QString kRawQueue = QStringLiteral("Raw_Submission");

// A valid one-page PDF, small enough to read in a failure message.
QByteArray tinyPdf() {
    QByteArray body = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 432 288] >>",
    };
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(body.size());
        body += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = body.size();
    body += "xref\n0 4\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) {
        body += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    body += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return body;
}

QByteArray rawBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}


} // namespace

class TestCupsSubmission : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        cupstest::isolateCupsClient(m_home);
        REQUIRE_CUPS_FIXTURE();
        // A queue with no driver: bytes go to the device as they are.
        const QString device = QStringLiteral("file://%1/out/%2.prn").arg(qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR"), kRawQueue);
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                                   {QStringLiteral("-p"), kRawQueue, QStringLiteral("-E"), QStringLiteral("-v"), device,
                                    QStringLiteral("-m"), QStringLiteral("raw")})
                     .exitCode,
                 0);
    }
    void cleanupTestCase() {
        cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-x"), kRawQueue});
    }

    void submitsTheDocumentAsWritten_data() {
        QTest::addColumn<JobTicket>("ticket");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("pieceSize"); // 0: the whole buffer at once
        QTest::addColumn<QString>("media");

        JobTicket pdf = ticket(QStringLiteral("Office_Laser"), QStringLiteral("Büro – Etikett"), 3);
        pdf.media = MediaSize{152.4, 101.6, MediaSize::Unit::Millimetres};
        pdf.orientation = PageOrientation::Landscape;
        QTest::newRow("pdf in small pieces, mm, landscape, copies") << pdf << tinyPdf() << 17 << QStringLiteral("Custom.152.4x101.6mm");

        JobTicket label = ticket(QStringLiteral("Label_4x6"), QStringLiteral("label"));
        label.media = MediaSize{288, 432, MediaSize::Unit::Points};
        label.orientation = PageOrientation::Portrait;
        QTest::newRow("pdf whole, points") << label << tinyPdf() << 0 << QStringLiteral("Custom.288x432");

        JobTicket raw = ticket(kRawQueue, QStringLiteral("raw bytes"));
        raw.documentFormat = QByteArrayLiteral("application/vnd.cups-raw");
        QTest::newRow("raw bytes to a queue with no driver") << raw << rawBytes(300 * 1024) << 0 << QString();
    }
    void submitsTheDocumentAsWritten() {
        QFETCH(JobTicket, ticket);
        QFETCH(QByteArray, document);
        QFETCH(int, pieceSize);
        QFETCH(QString, media);

        printing::SubmissionResult result;
        if (pieceSize == 0) {
            result = printing::submitJob(ticket, document);
        } else {
            result = printing::submitJob(ticket, [&](const printing::DocumentSink& sink) {
                for (qsizetype at = 0; at < document.size(); at += pieceSize) {
                    if (!sink(document.constData() + at, std::min<qsizetype>(pieceSize, document.size() - at))) {
                        return false;
                    }
                }
                return true;
            });
        }
        QVERIFY2(result.accepted(), qPrintable(result.error));
        QVERIFY(result.error.isEmpty());
        QVERIFY(cupstest::jobIds().contains(result.jobId));

        const cupstest::JobAttributes attributes = cupstest::jobAttributes(result.jobId);
        QCOMPARE(attributes.printer, ticket.queue);
        QCOMPARE(attributes.name, ticket.jobName);
        QCOMPARE(attributes.copies, ticket.copies);
        if (!media.isEmpty()) {
            QCOMPARE(attributes.media, media);
        }
        QFile spooled(cupstest::spooledDocument(result.jobId));
        QVERIFY2(spooled.open(QIODevice::ReadOnly), qPrintable(spooled.fileName()));
        QVERIFY(spooled.readAll() == document);
    }

    void aRefusalGivesTheReasonAndLeavesNoJob_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("server"); // empty: the fixture's
        QTest::addColumn<QString>("reason");
        QTest::newRow("queue not accepting jobs") << QStringLiteral("plain_queue") << QString() << QStringLiteral("not accepting jobs");
        QTest::newRow("no such queue") << QStringLiteral("No_Such_Queue") << QString() << QStringLiteral("does not exist");
        QTest::newRow("scheduler down") << QStringLiteral("Office_Laser") << QStringLiteral("127.0.0.1:1") << QStringLiteral("Unable to connect");
    }
    void aRefusalGivesTheReasonAndLeavesNoJob() {
        QFETCH(QString, queue);
        QFETCH(QString, server);
        QFETCH(QString, reason);
        const int before = cupstest::latestJobId();
        cupstest::runTool(QStringLiteral("/usr/sbin/cupsreject"), {QStringLiteral("plain_queue")});
        if (!server.isEmpty()) {
            cupsSetServer(server.toUtf8().constData());
        }
        bool wrote = false;
        const printing::SubmissionResult result =
            printing::submitJob(ticket(queue, QStringLiteral("refused")), [&](const printing::DocumentSink& sink) {
                wrote = true;
                return sink("x", 1);
            });
        cupsSetServer(nullptr);
        cupstest::runTool(QStringLiteral("/usr/sbin/cupsaccept"), {QStringLiteral("plain_queue")});

        QVERIFY(!result.accepted());
        QVERIFY2(result.error.contains(reason), qPrintable(result.error));
        QVERIFY2(!wrote, "the document is produced only for a job that exists");
        QCOMPARE(cupstest::latestJobId(), before);
    }

    void aDocumentThatFailsCancelsItsJob() {
        const int before = cupstest::latestJobId();
        const printing::SubmissionResult result =
            printing::submitJob(ticket(QStringLiteral("Office_Laser"), QStringLiteral("half")),
                                [](const printing::DocumentSink& sink) { return sink("%PDF-1.4\n", 9) && false; });
        QVERIFY(!result.accepted());
        QVERIFY(!result.error.isEmpty());
        const int created = cupstest::latestJobId();
        QCOMPARE(created, before + 1);
        QCOMPARE(cupstest::jobState(created), int(IPP_JSTATE_CANCELED));
    }

    // The caller hears of the job, with its job-uuid, before any of the document is sent: what
    // it records then names this job and no later one with the same id; a refusal from it
    // cancels the job unprinted.
    void theCreatedJobIsToldFirst_data() {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("recorded") << QString();
        QTest::newRow("could not be recorded")
            << QStringLiteral("The job store cannot be written: the disk is full");
    }
    void theCreatedJobIsToldFirst() {
        QFETCH(QString, refusal);
        int toldId = 0;
        QString toldUuid;
        bool wroteBeforeTold = false;
        const printing::SubmissionResult result = printing::submitJob(
            ticket(QStringLiteral("Office_Laser"), QStringLiteral("told")),
            [&](const printing::DocumentSink& sink) {
                wroteBeforeTold = toldId == 0;
                const QByteArray pdf = tinyPdf();
                return sink(pdf.constData(), pdf.size());
            },
            [&](int id, const QString& uuid) {
                toldId = id;
                toldUuid = uuid;
                return refusal;
            });
        QVERIFY(toldId > 0);
        QVERIFY2(toldUuid.startsWith(QLatin1String("urn:uuid:")), qPrintable(toldUuid));
        const printing::JobStatus status = printing::jobStatus(toldId, printing::kDefaultSchedulerTimeout);
        QCOMPARE(status.uuid, toldUuid);
        if (refusal.isEmpty()) {
            QVERIFY2(result.accepted(), qPrintable(result.error));
            QVERIFY(!wroteBeforeTold);
            QCOMPARE(result.jobId, toldId);
            QCOMPARE(result.jobUuid, toldUuid);
        } else {
            QVERIFY(!result.accepted());
            QCOMPARE(result.error, refusal);
            QCOMPARE(result.failure, printing::SubmissionResult::Failure::Refused);
            QCOMPARE(cupstest::jobState(toldId), int(IPP_JSTATE_CANCELED));
            QVERIFY(!QFile::exists(cupstest::spooledDocument(toldId)));
        }
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TestCupsSubmission)
#include "tst_cups_submission.moc"
