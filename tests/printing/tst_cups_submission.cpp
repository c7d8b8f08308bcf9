// Job submission straight to the private scheduler: what reaches CUPS (the document byte for
// byte, job name, copies, media, queue), what a refusal leaves behind (nothing), and what a
// connection that breaks before the answer leaves behind (one job, or none).

#include "cups_test_support.h"
#include "printing/cups_connection.h"
#include "printing/cups_submission.h"
#include "printing/job_states.h"

#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <future>

using printing::JobTicket;
using printing::MediaSize;
using printing::PageOrientation;

// Lets a ticket be stored in a QVariant, which is how Qt Test carries a data column. The macro
// must stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(JobTicket)

namespace {

// Fills in the queue, name and copies; media, orientation, format, job-uuid and timeout keep their
// defaults unless a test sets them.
JobTicket ticket(const QString& queue, const QString& name, int copies = 1) {
    JobTicket ticket;
    ticket.queue = queue;
    ticket.jobName = name;
    ticket.copies = copies;
    return ticket;
}

// Created in initTestCase() and removed in cleanupTestCase(). It is also the name of the file that
// the queue's device writes to.
const QString kRawQueue = QStringLiteral("Raw_Submission");

// A valid one-page PDF, small enough to read in a failure message.
QByteArray tinyPdf() {
    // The PDF is built in one pass because its cross-reference table must hold the byte position
    // of each object, known only once what stands before it is written.
    QByteArray body = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    // The MediaBox is in points: 432 by 288 is 6 by 4 inches, or 152.4 by 101.6 mm, the media that
    // the first data row asks for.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 432 288] >>",
    };
    // The position is noted before the object is appended. The header takes 9 bytes, so object 1
    // starts at 9; it is 49 bytes long, so object 2 starts at 58.
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(body.size());
        body += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = body.size();
    // The 4 counts the three objects and the free entry 0 that the format demands. Adding an
    // object means changing it here and in /Size below.
    body += "xref\n0 4\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) {
        // Each entry must be exactly 20 bytes, such as "0000000009 00000 n " and a newline, since
        // readers find entries by multiplying. The space before the newline is part of that
        // length.
        body += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    // startxref gives the position of the table, which is where a reader begins.
    body += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return body;
}

// The bytes are the same on each run and include zeros and values above 127, which text handling
// would damage.
QByteArray rawBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so that byte 0
        // is 0 but byte 256 is 1. A block lost, doubled or swapped therefore changes the
        // comparison.
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

// Stands between libcups and the scheduler and breaks the first connection once: after passing
// the whole request on, when the answer comes (the answer is lost), or after passing on part of
// the request (the request is cut off). Later connections pass untouched.
class BreakingProxy : public QObject {
public:
    enum class Break { AnswerLost, RequestCut };

    explicit BreakingProxy(Break how)
        : m_how(how) {
        // The proxy works through the event loop of the thread that made it, so that thread must
        // keep handling events while another one talks to the scheduler.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        const QStringList server = qEnvironmentVariable("CUPS_SERVER").split(u':');
        m_host = server.value(0);
        m_port = quint16(server.value(1).toUInt());
    }
    // Port 0 lets the system choose a free one, so address() is of use only after this has
    // succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    [[nodiscard]] QByteArray address() const {
        return "127.0.0.1:" + QByteArray::number(m_server.serverPort());
    }
    [[nodiscard]] int connections() const { return m_connections; }

private:
    void accept() {
        // Takes every connection that is waiting, so one signal may serve several.
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            // The counter is compared before it goes up, so this is true for the first connection
            // only. The lambdas below keep their own copy of the answer.
            const bool breaks = m_connections++ == 0;
            // As a child of the client socket it is deleted along with it, so only the client
            // needs deleting.
            auto* scheduler = new QTcpSocket(client);
            scheduler->connectToHost(m_host, m_port);
            // Counts the request bytes passed on. It is shared because it must outlive this
            // function and be changed from a lambda whose own copies are const.
            auto forwarded = std::make_shared<qint64>(0);
            // abort() closes at once and drops what is unsent, unlike disconnectFromHost(). The
            // deletion is put off because this runs inside a signal of one of these very sockets.
            const auto cut = [client, scheduler] {
                scheduler->abort();
                client->abort();
                client->deleteLater();
            };
            QObject::connect(client, &QTcpSocket::readyRead, scheduler, [=, this] {
                // The client may send before the onward connection is up, so this waits for it up
                // to two seconds. If it fails, the bytes stay unread in the client's buffer.
                if (scheduler->state() != QAbstractSocket::ConnectedState &&
                    !scheduler->waitForConnected(2000)) {
                    return;
                }
                const QByteArray data = client->readAll();
                *forwarded += data.size();
                scheduler->write(data);
                // The document in the test is 262144 bytes, far above 8192, so the cut is meant to
                // fall inside the document and not in the headers before it.
                if (breaks && m_how == Break::RequestCut && *forwarded > 8192) {
                    // write() only buffers; without the flush, abort() could throw the last bytes
                    // away before they were sent to the scheduler.
                    scheduler->flush();
                    cut();
                }
            });
            QObject::connect(scheduler, &QTcpSocket::readyRead, client, [=, this] {
                const QByteArray data = scheduler->readAll();
                // "100 Continue" passes; the final answer is lost.
                if (breaks && m_how == Break::AnswerLost && data.contains("HTTP/1.1 200")) {
                    // Cuts before the data is written on, so the client never learns that the
                    // scheduler said yes.
                    cut();
                    return;
                }
                client->write(data);
            });
            // A close on either side is passed to the other. disconnectFromHost() first sends what
            // is still buffered, so untouched connections lose nothing.
            QObject::connect(client, &QTcpSocket::disconnected, scheduler,
                             [scheduler] { scheduler->disconnectFromHost(); });
            QObject::connect(scheduler, &QTcpSocket::disconnected, client,
                             [client] { client->disconnectFromHost(); });
        }
    }

    Break m_how;
    QTcpServer m_server;
    QString m_host;
    quint16 m_port = 0;
    int m_connections = 0;
};

} // namespace

// Needed for the "how" column. It stands after the unnamed namespace because the macro must be at
// global scope.
Q_DECLARE_METATYPE(BreakingProxy::Break)

class TestCupsSubmission : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        cupstest::isolateCupsClient(m_home);
        REQUIRE_CUPS_FIXTURE();
        // A queue with no driver: bytes go to the device as they are.
        const QString device = QStringLiteral("file://%1/out/%2.prn").arg(qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR"), kRawQueue);
        // After -p, the -E option enables the queue and makes it accept jobs; without it the raw
        // row would be refused.
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                                   {QStringLiteral("-p"), kRawQueue, QStringLiteral("-E"), QStringLiteral("-v"), device,
                                    QStringLiteral("-m"), QStringLiteral("raw")})
                     .exitCode,
                 0);
    }
    // Qt Test runs this after the last test even when some have failed, so the queue does not stay
    // behind in the scheduler.
    void cleanupTestCase() {
        cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-x"), kRawQueue});
    }

    void submitsTheDocumentAsWritten_data() {
        QTest::addColumn<JobTicket>("ticket");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("pieceSize"); // 0: the whole buffer at once
        QTest::addColumn<QString>("media");

        JobTicket pdf = ticket(QStringLiteral("Office_Laser"), QStringLiteral("Büro – Etikett"), 3);
        // The unit decides how the media is written: millimetres give "Custom.152.4x101.6mm",
        // points give "Custom.288x432" with no unit.
        pdf.media = MediaSize{152.4, 101.6, MediaSize::Unit::Millimetres};
        pdf.orientation = PageOrientation::Landscape;
        // Pieces of 17 bytes fall in the middle of lines and objects, so the document arrives
        // whole only if the pieces are joined exactly.
        QTest::newRow("pdf in small pieces, mm, landscape, copies") << pdf << tinyPdf() << 17 << QStringLiteral("Custom.152.4x101.6mm");

        JobTicket label = ticket(QStringLiteral("Label_4x6"), QStringLiteral("label"));
        label.media = MediaSize{288, 432, MediaSize::Unit::Points};
        label.orientation = PageOrientation::Portrait;
        QTest::newRow("pdf whole, points") << label << tinyPdf() << 0 << QStringLiteral("Custom.288x432");

        // No media is set, so the expected one is empty and that check is skipped.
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
        // The two overloads are tested here: one takes the finished buffer, the other a writer
        // that feeds a sink piece by piece.
        if (pieceSize == 0) {
            result = printing::submitJob(ticket, document);
        } else {
            result = printing::submitJob(ticket, [&](const printing::DocumentSink& sink) {
                // The last piece is whatever remains: 40 bytes in pieces of 17 would go as 17, 17
                // and 6.
                for (qsizetype at = 0; at < document.size(); at += pieceSize) {
                    // A false from the sink means that no more can be taken; the writer passes it
                    // on by returning false itself.
                    if (!sink(document.constData() + at, std::min<qsizetype>(pieceSize, document.size() - at))) {
                        return false;
                    }
                }
                return true;
            });
        }
        QVERIFY2(result.accepted(), qPrintable(result.error));
        QVERIFY(result.error.isEmpty());
        // A job id in the answer is not enough; the scheduler itself must list the job.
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
        // The row relies on nothing listening on port 1, so the connection is refused at once.
        QTest::newRow("scheduler down") << QStringLiteral("Office_Laser") << QStringLiteral("127.0.0.1:1") << QStringLiteral("Unable to connect");
    }
    void aRefusalGivesTheReasonAndLeavesNoJob() {
        QFETCH(QString, queue);
        QFETCH(QString, server);
        QFETCH(QString, reason);
        // Read while libcups still asks the fixture's scheduler, since one row changes the server
        // below.
        const int before = cupstest::latestJobId();
        // Done for each row, though only the first needs it, so setting up and undoing stay the
        // same for all.
        cupstest::runTool(QStringLiteral("/usr/sbin/cupsreject"), {QStringLiteral("plain_queue")});
        if (!server.isEmpty()) {
            cupsSetServer(server.toUtf8().constData());
        }
        const printing::SubmissionResult result =
            printing::submitJob(ticket(queue, QStringLiteral("refused")),
                                [&](const printing::DocumentSink& sink) { return sink("x", 1); });
        // The server and the queue are put back before the first check, because a failed QVERIFY
        // leaves the function at once and later tests would inherit the changes.
        cupsSetServer(nullptr);
        cupstest::runTool(QStringLiteral("/usr/sbin/cupsaccept"), {QStringLiteral("plain_queue")});

        QVERIFY(!result.accepted());
        QVERIFY2(result.error.contains(reason), qPrintable(result.error));
        // A scheduler that says no gives Refused; one that cannot be reached gives Unavailable.
        QCOMPARE(result.failure, server.isEmpty() ? printing::SubmissionResult::Failure::Refused
                                                  : printing::SubmissionResult::Failure::Unavailable);
        QCOMPARE(cupstest::latestJobId(), before);
    }

    // One request: a document that cannot be finished is never completed, so no job is made.
    // In steps, the job made before it is cancelled.
    void aDocumentThatFailsLeavesNothingToPrint_data() {
        QTest::addColumn<bool>("inSteps");
        QTest::newRow("one request") << false;
        QTest::newRow("in steps") << true;
    }
    void aDocumentThatFailsLeavesNothingToPrint() {
        QFETCH(bool, inSteps);
        const int before = cupstest::latestJobId();
        // Sends nine bytes and then reports failure, like a renderer that breaks off halfway.
        const printing::DocumentWriter half = [](const printing::DocumentSink& sink) {
            return sink("%PDF-1.4\n", 9) && false;
        };
        const JobTicket half_ticket = ticket(QStringLiteral("Office_Laser"), QStringLiteral("half"));
        const printing::SubmissionResult result =
            inSteps ? printing::submitJobInSteps(half_ticket, half) : printing::submitJob(half_ticket, half);
        QVERIFY(!result.accepted());
        QCOMPARE(result.error, QStringLiteral("The document could not be produced"));
        if (inSteps) {
            // In steps the job exists before the document is written, so its number is used up and
            // only its state shows that nothing will print.
            QCOMPARE(cupstest::latestJobId(), before + 1);
            QCOMPARE(cupstest::jobState(before + 1), int(IPP_JSTATE_CANCELED));
        } else {
            // Gives the scheduler time to show a job that the broken-off request might have made;
            // checked at once, the test could pass too early.
            QTest::qWait(200);
            QCOMPARE(cupstest::latestJobId(), before);
        }
    }

    // One request: the caller hears of the job once the scheduler holds it whole, with the
    // job-uuid the ticket gave it; a refusal from the caller cancels it. In steps: before any of
    // the document is sent, and while it waits for it the job reads pending, not held.
    void theCreatedJobIsTold_data() {
        QTest::addColumn<bool>("inSteps");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("one request, recorded") << false << QString();
        QTest::newRow("one request, could not be recorded")
            << false << QStringLiteral("The job store cannot be written: the disk is full");
        QTest::newRow("in steps, recorded") << true << QString();
        QTest::newRow("in steps, could not be recorded")
            << true << QStringLiteral("The job store cannot be written: the disk is full");
    }
    void theCreatedJobIsTold() {
        QFETCH(bool, inSteps);
        QFETCH(QString, refusal);
        int toldId = 0;
        QString toldUuid;
        QString stateWhenTold;
        bool wroteBeforeTold = false;
        JobTicket told = ticket(QStringLiteral("Office_Laser"), QStringLiteral("told"));
        // Chosen by the caller beforehand, so the same value can be looked for in the callback, in
        // the scheduler and in the result.
        told.jobUuid = printing::newJobUuid();
        const printing::DocumentWriter writer = [&](const printing::DocumentSink& sink) {
            // toldId is still 0 until the callback has run, so this notes which came first: true
            // for one request, false in steps.
            wroteBeforeTold = toldId == 0;
            const QByteArray pdf = tinyPdf();
            return sink(pdf.constData(), pdf.size());
        };
        // What it returns decides the job's fate: an empty string keeps it, any other text refuses
        // it and becomes the error of the result.
        const printing::JobCreated created = [&](int id, const QString& uuid) {
            toldId = id;
            toldUuid = uuid;
            // Asked inside the callback, since the state may have moved on by the time the
            // submission returns.
            stateWhenTold = printing::jobStatus(id, printing::kDefaultSchedulerTimeout).state;
            return refusal;
        };
        const printing::SubmissionResult result = inSteps ? printing::submitJobInSteps(told, writer, created)
                                                          : printing::submitJob(told, writer, created);
        QVERIFY(toldId > 0);
        QCOMPARE(toldUuid, told.jobUuid);
        QCOMPARE(printing::jobStatus(toldId, printing::kDefaultSchedulerTimeout).uuid, told.jobUuid);
        QCOMPARE(wroteBeforeTold, !inSteps);
        if (inSteps) {
            QCOMPARE(stateWhenTold, QStringLiteral("pending"));
        } else {
            // The scheduler already has the whole document here and may have begun on it, so the
            // exact state depends on timing; only held is ruled out.
            QVERIFY2(stateWhenTold != QLatin1String("held"), qPrintable(stateWhenTold));
        }
        if (refusal.isEmpty()) {
            QVERIFY2(result.accepted(), qPrintable(result.error));
            QCOMPARE(result.jobId, toldId);
            QCOMPARE(result.jobUuid, told.jobUuid);
        } else {
            // The job did exist, as toldId shows, so a refusal must also be seen to cancel it in
            // the scheduler.
            QVERIFY(!result.accepted());
            QCOMPARE(result.error, refusal);
            QCOMPARE(result.failure, printing::SubmissionResult::Failure::Refused);
            QCOMPARE(cupstest::jobState(toldId), int(IPP_JSTATE_CANCELED));
        }
    }

    // A connection that breaks is no error when the job went in whole, and no reason to print
    // twice: the job is found by its job-uuid (the answer lost), or the request is made again
    // once it is sure that the first made none (the request cut off). Either way one job.
    void aBrokenConnectionLeavesOneJob_data() {
        QTest::addColumn<BreakingProxy::Break>("how");
        QTest::newRow("answer lost") << BreakingProxy::Break::AnswerLost;
        QTest::newRow("request cut off") << BreakingProxy::Break::RequestCut;
    }
    void aBrokenConnectionLeavesOneJob() {
        QFETCH(BreakingProxy::Break, how);
        BreakingProxy proxy(how);
        QVERIFY(proxy.listen());
        const int before = cupstest::latestJobId();
        const QByteArray document = rawBytes(256 * 1024);
        // A queue that stays: a later test's "newest job" must still be listed.
        JobTicket raw = ticket(QStringLiteral("Office_Laser"), QStringLiteral("broken"));
        raw.documentFormat = QByteArrayLiteral("application/vnd.cups-raw");
        raw.timeoutMs = 3000;
        const QByteArray server = proxy.address();
        // The submission blocks, so it gets a thread of its own; on this one it would stop the
        // event loop that drives the proxy, and neither would move on. launch::async matters too:
        // a deferred task would never become ready. The values are copied for the thread.
        std::future<printing::SubmissionResult> submitted = std::async(std::launch::async, [=] {
            cupsSetServer(server.constData()); // this thread's libcups asks the proxy
            printing::SubmissionResult result = printing::submitJob(raw, document);
            cupsSetServer(nullptr);
            return result;
        });
        // Handles events between tries, which keeps the proxy's sockets working, while wait_for(0)
        // only looks and never blocks. The ticket's timeout of 3000 ms leaves room for several
        // waits within the 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(submitted.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
                                 20000);
        const printing::SubmissionResult result = submitted.get();
        QVERIFY2(result.accepted(), qPrintable(result.error));
        // A second connection shows that the first one was really broken and that the submission
        // came back to ask or to try again; without it the test would prove nothing.
        QVERIFY(proxy.connections() >= 2);
        // One new number rules out both a lost job and a second print, and the result must name
        // that very job.
        QCOMPARE(cupstest::latestJobId(), before + 1);
        QCOMPARE(result.jobId, before + 1);
        QFile spooled(cupstest::spooledDocument(result.jobId));
        QVERIFY2(spooled.open(QIODevice::ReadOnly), qPrintable(spooled.fileName()));
        // The spooled document must be complete, so the part sent before a cut was neither kept as
        // the job nor put in front of the second try.
        QVERIFY(spooled.readAll() == document);
    }

private:
    QTemporaryDir m_home;
};

// A core application is enough: the proxy needs an event loop for its sockets, but no display.
QTEST_GUILESS_MAIN(TestCupsSubmission)
#include "tst_cups_submission.moc"
