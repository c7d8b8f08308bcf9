// The dispatcher behind a real method channel, on the print service's own thread: the codec
// copies every value across, and each call gets its one answer on the caller's loop.

#include "cups_test_support.h"
#include "dispatch_support.h"
#include "print_service/printer_discovery.h"
#include "printing/print_jobs.h"
#include "runtime/method_channel.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <vector>

using dispatchtest::args;
using runtime::MethodAnswer;

namespace {

// Stands for a call with no argument at all, which the tables keep apart from an explicit null.
const QCborValue kNone(QCborSimpleType::Undefined);

} // namespace

// The test functions share one messenger and one served channel, both set up in initTestCase(). A
// call goes from a MethodChannel in this thread through the messenger to the service and comes
// back as a MethodAnswer, so encoding, dispatch and decoding are exercised together.
class TestChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // Comes before the service is started, so that nothing it does can reach the CUPS settings
        // of the user who runs the tests.
        cupstest::isolateCupsClient(m_home);
        m_threads = std::make_unique<QObject>();
        // The messenger is what joins the two sides: invoke() finds this handler by opening a
        // channel of the same name on the same messenger. The second argument is the object whose
        // end also ends the service's threads.
        host::servePrintingChannel(&m_messenger, m_threads.get());
    }
    // Ends the threads inside the test run, while the messenger and the temporary home still
    // exist, instead of leaving it to the test object's destructor.
    void cleanupTestCase() { m_threads.reset(); }

    // Answers given before any printer is looked at: no scheduler needed.
    void argumentRules_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QCborValue>("arguments");
        // Holds what describe() returns, so one text column covers both errors ("CODE: message")
        // and calls that no handler knows.
        QTest::addColumn<QString>("answer");

        const QString image = QStringLiteral("INVALID_ARGUMENTS: Invalid Image Data");
        const QString name = QStringLiteral("INVALID_ARGUMENTS: Printer name required");
        const QString none = QStringLiteral("not implemented");
        // Byte values as a list of integers: a client that sends a plain list instead of a byte
        // string must be refused, not converted.
        QCborArray byteList;
        for (int b : {0x89, 0x50, 0x4e, 0x47}) {
            byteList.append(b);
        }
        // Holds a usable imageBytes and printerName beside the integer key 1. The rows that use it
        // still expect "missing" errors, so one key that is not text makes the whole map count as
        // no arguments.
        QCborMap integerKey;
        integerKey.insert(1, QByteArray("x"));
        integerKey.insert(QStringLiteral("imageBytes"), QByteArray("x"));
        integerKey.insert(QStringLiteral("printerName"), QStringLiteral("Office Laser"));

        // The first six printDocument rows lack a printer name as well, yet the expected error is
        // about the image, which fixes the order of the checks: image data before printer name.
        QTest::newRow("printDocument, no argument") << "printDocument" << kNone << image;
        QTest::newRow("printDocument, null") << "printDocument" << QCborValue(nullptr) << image;
        QTest::newRow("printDocument, empty map") << "printDocument" << QCborValue(QCborMap()) << image;
        QTest::newRow("printDocument, bytes as a list")
            << "printDocument" << QCborValue(args({{QStringLiteral("imageBytes"), byteList}})) << image;
        QTest::newRow("printDocument, bytes as text")
            << "printDocument" << QCborValue(args({{QStringLiteral("imageBytes"), QStringLiteral("iVBORw0KGgo=")}})) << image;
        QTest::newRow("printDocument, bytes alone") << "printDocument" << QCborValue(QByteArray("x")) << image;
        QTest::newRow("printDocument, a key that is not text") << "printDocument" << QCborValue(integerKey) << image;
        QTest::newRow("setDefaultPrinter, no argument") << "setDefaultPrinter" << kNone << name;
        // Values are not converted to fit: the integer 7 must not become a printer called "7", and
        // the byte string further down must not be read as text.
        QTest::newRow("setDefaultPrinter, name as integer")
            << "setDefaultPrinter" << QCborValue(args({{QStringLiteral("printerName"), 7}})) << name;
        QTest::newRow("setDefaultPrinter, name as null")
            << "setDefaultPrinter" << QCborValue(args({{QStringLiteral("printerName"), QCborValue(nullptr)}})) << name;
        QTest::newRow("setDefaultPrinter, a key that is not text") << "setDefaultPrinter" << QCborValue(integerKey) << name;
        QTest::newRow("getPaperSizes, no printerName")
            << "getPaperSizes" << QCborValue(args({{QStringLiteral("name"), QStringLiteral("Office Laser")}})) << name;
        QTest::newRow("getPaperSizes, a list") << "getPaperSizes" << QCborValue(QCborArray{QStringLiteral("Office Laser")}) << name;
        QTest::newRow("getPrinterStatus, text alone") << "getPrinterStatus" << QCborValue(QStringLiteral("Office Laser")) << name;
        QTest::newRow("getPrinterStatus, name as bytes")
            << "getPrinterStatus" << QCborValue(args({{QStringLiteral("printerName"), QByteArray("Office Laser")}})) << name;
        // Method names match exactly, letter case and trailing spaces included. The empty map
        // given here would be an image error under the right name, so "not implemented" also shows
        // that the name is looked up before the arguments are checked.
        QTest::newRow("other case: printdocument") << "printdocument" << QCborValue(QCborMap()) << none;
        QTest::newRow("other case: printerList") << "printerList" << kNone << none;
        QTest::newRow("other case: PrinterList") << "PrinterList" << kNone << none;
        QTest::newRow("other case: setdefaultprinter") << "setdefaultprinter" << kNone << none;
        QTest::newRow("unknown method") << "getJobs" << kNone << none;
        QTest::newRow("trailing space") << "printerlist " << kNone << none;
        QTest::newRow("empty method") << "" << kNone << none;
    }
    void argumentRules() {
        QFETCH(QString, method);
        QFETCH(QCborValue, arguments);
        QFETCH(QString, answer);
        const MethodAnswer result = invoke(method, arguments);
        QCOMPARE(dispatchtest::describe(result), answer);
        // An unknown method is not of the Error kind, so those rows skip this check. Real errors
        // must arrive with null details, because code and message are all a client gets.
        if (result.kind() == MethodAnswer::Kind::Error) {
            QVERIFY(result.channelError().details.isNull());
        }
    }

    // The contract both sides include: what the client encodes, the service decodes unchanged
    // (every field, each kind's defaults included), and a decoded job is validated.
    void jobsCrossTheChannelUnchanged() {
        printing::ImageJob image;
        image.printerName = QStringLiteral("Büro Drucker");
        // The length is given because the data ends in a zero byte: \x89, P, N, G and \0 make 5.
        // Built from the bare literal, the array would stop before the zero and hold 4, and the
        // case would no longer cover embedded zeros.
        image.image = QByteArray("\x89PNG\0", 5);
        image.widthMm = 100;
        image.copies = 3;
        // Both sides are compared in encoded form, so each field that toCbor() writes takes part
        // in the comparison.
        QCOMPARE(printing::decodeImageJob(image.toCbor()).job.toCbor(), image.toCbor());
        QCOMPARE(printing::decodeImageJob(printing::ImageJob{}.toCbor()).job.toCbor(),
                 printing::ImageJob{}.toCbor());

        printing::PdfJob pdf;
        pdf.pdf = QByteArray("%PDF-1.4");
        // Checked first with lengths and page range unset and again below with them set, because
        // optional fields must survive as absent too and not come back as zero or empty text.
        QCOMPARE(printing::decodePdfJob(pdf.toCbor()).job.toCbor(), pdf.toCbor());
        pdf.widthMm = 101.6;
        pdf.heightMm = 152.4;
        pdf.pages = QStringLiteral("1-3,5");
        pdf.jobName = QStringLiteral("Labels");
        QCOMPARE(printing::decodePdfJob(pdf.toCbor()).job.toCbor(), pdf.toCbor());

        printing::BytesJob bytes;
        bytes.data = QByteArray("^XA^XZ");
        QCOMPARE(printing::decodeBytesJob(bytes.toCbor()).job.toCbor(), bytes.toCbor());
        // Pins the default job name, which is what users see in the queue when a client sends
        // none.
        QCOMPARE(bytes.jobName, QStringLiteral("Vornik API Job"));

        // The same job was decoded above with 3 copies, so the count is the only thing changed
        // before the refusal.
        image.copies = 0;
        const printing::Decoded<printing::ImageJob> refused = printing::decodeImageJob(image.toCbor());
        QVERIFY(refused.error);
        QCOMPARE(refused.error->code + QStringLiteral(": ") + refused.error->message,
                 QStringLiteral("INVALID_ARGUMENTS: Copies must be at least 1"));
    }

    void printerlistIgnoresItsArgument_data() {
        QTest::addColumn<QCborValue>("arguments");
        QTest::newRow("none") << kNone;
        QTest::newRow("text") << QCborValue(QStringLiteral("anything"));
        // The printerName has the wrong type on purpose: the methods that read this key refuse
        // such a value, while printerlist must not even look at it.
        QTest::newRow("map") << QCborValue(args({{QStringLiteral("printerName"), 3}}));
    }
    void printerlistIgnoresItsArgument() {
        REQUIRE_CUPS_FIXTURE();
        QFETCH(QCborValue, arguments);
        const MethodAnswer result = invoke(QStringLiteral("printerlist"), arguments);
        QCOMPARE(dispatchtest::describe(result), QStringLiteral("success"));
        const QCborArray records = result.value().toArray();
        // The number of queues and the positions used below belong to the fixture. Adding a queue
        // or a paper there can shift index 2 (Office Laser) or index 5 of its papers (A4).
        QCOMPARE(records.size(), 6);
        // Kinds survive the codec: text, boolean, reals and a list of maps.
        const QCborMap office = records.at(2).toMap();
        QCOMPARE(office.value(QStringLiteral("name")).toString(), QStringLiteral("Office Laser"));
        QVERIFY(office.value(QStringLiteral("isDefault")).isBool());
        QVERIFY(office.value(QStringLiteral("paperWidth")).isDouble());
        // A4 as the generic driver states it: 595 x 842 pt.
        QCOMPARE(office.value(QStringLiteral("paperSizes")).toArray().at(5).toMap(),
                 args({{QStringLiteral("name"), QStringLiteral("A4")}, {QStringLiteral("width"), 209.9}, {QStringLiteral("height"), 297.04}}));
        // The same listing taken directly in this process: equality means the trip through the
        // channel changed neither values nor order.
        QCOMPARE(records, host::listPrinters());
    }

    void printsThroughTheChannel() {
        REQUIRE_CUPS_FIXTURE();
        // Taken before the call, so that before + 1 below proves exactly one new job. This holds
        // only while nothing else prints to the test scheduler.
        const int before = cupstest::latestJobId();
        const MethodAnswer result = invoke(QStringLiteral("printDocument"),
                                           args({{QStringLiteral("imageBytes"), dispatchtest::blackPng(40, 60)},
                                                 {QStringLiteral("printerName"), QStringLiteral("Büro Drucker")},
                                                 {QStringLiteral("width"), 148.0},
                                                 {QStringLiteral("height"), 210.0},
                                                 {QStringLiteral("copies"), 1},
                                                 {QStringLiteral("jobName"), QStringLiteral("Über den Kanal")}}));
        QCOMPARE(dispatchtest::describe(result), QStringLiteral("success"));
        const int job = cupstest::latestJobId();
        QCOMPARE(job, before + 1);
        // The whole map is compared, so an extra key would fail as well. The paper is the
        // printer's own A5 and not the size asked for: 148.17 x 209.9 mm is 420 x 595 pt, while
        // the call asked for 148 x 210 mm.
        QCOMPARE(result.value().toMap(), args({{QStringLiteral("status"), QStringLiteral("success")},
                                               {QStringLiteral("jobName"), QStringLiteral("Über den Kanal")},
                                               {QStringLiteral("jobId"), job},
                                               {QStringLiteral("paper"), args({{QStringLiteral("name"), QStringLiteral("A5")},
                                                                               {QStringLiteral("width"), 148.17},
                                                                               {QStringLiteral("height"), 209.9}})}}));
        QCOMPARE(cupstest::jobAttributes(job).name, QStringLiteral("Über den Kanal"));
        const cupstest::PdfInfo pdf = cupstest::pdfInfo(cupstest::spooledDocument(job));
        // 148 x 210 mm is 419.5 x 595.3 pt. The tolerance of 0.6 pt also admits the driver's
        // rounded 420 x 595.
        QVERIFY(qAbs(pdf.width - 419.5) < 0.6 && qAbs(pdf.height - 595.3) < 0.6); // A5
    }

    void callsAreAnsweredInOrder() {
        // Several calls in flight at once: the print thread takes them one at a time and each
        // caller gets its own answer.
        std::vector<QCoro::Task<MethodAnswer>> tasks;
        // The channel stays alive until the last task has been awaited.
        const runtime::MethodChannel channel(&m_messenger, QString(printing::kPrintingChannel));
        for (int i = 0; i < 5; ++i) {
            // A QCoro task starts when it is made, so all ten calls are on their way before the
            // first wait. The two methods alternate, so an answer given to the wrong caller would
            // show up as the wrong kind.
            tasks.push_back(channel.invokeMethod(QStringLiteral("getPrinterStatus"), args({{QStringLiteral("printerName"), QStringLiteral("Nowhere %1").arg(i)}})));
            tasks.push_back(channel.invokeMethod(QStringLiteral("nope%1").arg(i)));
        }
        for (size_t i = 0; i < tasks.size(); ++i) {
            const MethodAnswer answer = QCoro::waitFor(std::move(tasks[i]));
            // Even indexes asked for a printer that does not exist and still expect success: an
            // unknown printer is a status to report, not an error.
            QCOMPARE(dispatchtest::describe(answer), i % 2 == 0 ? QStringLiteral("success") : QStringLiteral("not implemented"));
        }
    }

private:
    MethodAnswer invoke(const QString& method, const QCborValue& arguments) {
        const runtime::MethodChannel channel(&m_messenger, QString(printing::kPrintingChannel));
        // Waits before returning, so the local channel outlives the call it made.
        return QCoro::waitFor(channel.invokeMethod(method, arguments));
    }

    // Members are destroyed from the last to the first, so the threads end before the messenger
    // they answer through and before the home folder is deleted.
    QTemporaryDir m_home;
    runtime::BinaryMessenger m_messenger;
    std::unique_ptr<QObject> m_threads; // owns the print service's threads
};

QTEST_MAIN(TestChannel)
#include "tst_channel.moc"
