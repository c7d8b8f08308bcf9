// The print service against driverless IPP Everywhere printers (ippeveprinter, queues made by
// `lpadmin -m everywhere`; tests/fixtures/driverless): what the listing says of them, paper
// matched to what they offer, and what CUPS reports when a printer refuses a document.

#include "cups_test_support.h"
#include "service_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QTest>
#include <QUrl>

#include <cups/cups.h>

using servicetest::args;
using servicetest::call;
using servicetest::describe;

namespace {

const QString kOffice = QStringLiteral("Driverless Office");
const QString kLabel = QStringLiteral("Driverless Label 4x6");

QCborMap recordNamed(const QCborArray& records, const QString& name) {
    for (const QCborValue& record : records) {
        if (record.toMap().value(QStringLiteral("name")).toString() == name) {
            return record.toMap();
        }
    }
    return {};
}

QCborMap paper(const char* name, double width, double height) {
    return args({{QStringLiteral("name"), QString::fromLatin1(name)},
                 {QStringLiteral("width"), width},
                 {QStringLiteral("height"), height}});
}

// A one-page PDF of this size in points, written by hand: the print service reads it with qpdf.
QByteArray pdfOfSize(double width, double height) {
    const QByteArray box = QByteArray::number(width) + ' ' + QByteArray::number(height);
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
           box +
           "] /Contents 4 0 R >> endobj\n"
           "4 0 obj << /Length 28 >> stream\n0 g 10 10 100 100 re f\nendstream endobj\n"
           "trailer << /Root 1 0 R >>\n%%EOF\n";
}

// The documents a printer has kept (ippeveprinter -k), by name.
QStringList printerDocuments(const char* spoolVariable) {
    return QDir(qEnvironmentVariable(spoolVariable))
        .entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

bool finished(int id) {
    const int state = cupstest::jobState(id);
    return state == IPP_JSTATE_COMPLETED || state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED;
}

// A printer that refused a document holds its own job and answers later jobs "busy" until it is
// cancelled: cancel every job it still has, over IPP, straight at the printer.
void cancelJobsAtPrinter(const QString& printerUri) {
    const QUrl url(printerUri);
    http_t* http = httpConnect2(qPrintable(url.host()), url.port(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    QVERIFY(http != nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, qPrintable(printerUri));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = cupsDoRequest(http, request, qPrintable(url.path()));
    QList<int> ids;
    for (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); id != nullptr;
         id = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER)) {
        ids.append(ippGetInteger(id, 0));
    }
    ippDelete(response);
    for (const int id : ids) {
        request = ippNewRequest(IPP_OP_CANCEL_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, qPrintable(printerUri));
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippDelete(cupsDoRequest(http, request, qPrintable(url.path())));
    }
    httpClose(http);
}

} // namespace

class TestDriverless : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        cupstest::isolateCupsClient(m_home);
        USE_DRIVERLESS_FIXTURE();
    }

    void listsThePrintersAsTheyDescribeThemselves() {
        const servicetest::Answer answer = call(QStringLiteral("printerlist"));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const QCborArray records = answer.value().toArray();

        const QCborMap label = recordNamed(records, kLabel);
        // The existing keys first, in their places; the state after them.
        QCOMPARE(label.keys(), QCborMap({{QStringLiteral("name"), 0},
                                         {QStringLiteral("isDefault"), 0},
                                         {QStringLiteral("cupsName"), 0},
                                         {QStringLiteral("type"), 0},
                                         {QStringLiteral("paperWidth"), 0},
                                         {QStringLiteral("paperHeight"), 0},
                                         {QStringLiteral("paperSizes"), 0},
                                         {QStringLiteral("state"), 0},
                                         {QStringLiteral("stateReasons"), 0},
                                         {QStringLiteral("accepting"), 0},
                                         {QStringLiteral("stateMessage"), 0}})
                                   .keys());
        QCOMPARE(label.value(QStringLiteral("cupsName")).toString(), QStringLiteral("Label_Driverless"));
        // The driver's default ("4x6") names none of its sizes; the printer keeps its details.
        QCOMPARE(label.value(QStringLiteral("paperWidth")), QCborValue(101.6));
        QCOMPARE(label.value(QStringLiteral("paperHeight")), QCborValue(152.4));
        QCOMPARE(label.value(QStringLiteral("paperSizes")).toArray(),
                 QCborArray({paper("4x6.Borderless", 101.6, 152.4)}));
        QCOMPARE(label.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(label.value(QStringLiteral("stateReasons")).toArray(), QCborArray());
        QCOMPARE(label.value(QStringLiteral("accepting")), QCborValue(true));
        QCOMPARE(label.value(QStringLiteral("stateMessage")), QCborValue(QCborValue::Null));

        const QCborMap office = recordNamed(records, kOffice);
        QCOMPARE(office.value(QStringLiteral("isDefault")), QCborValue(true));
        QCOMPARE(office.value(QStringLiteral("paperWidth")), QCborValue(215.9));
        QCOMPARE(office.value(QStringLiteral("paperHeight")), QCborValue(279.4));
        QCOMPARE(office.value(QStringLiteral("paperSizes")).toArray(),
                 QCborArray({paper("A4", 210, 297), paper("Letter", 215.9, 279.4)}));
        QCOMPARE(office.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));

        const servicetest::Answer sizes =
            call(QStringLiteral("getPaperSizes"), args({{"printerName", kLabel}}));
        QCOMPARE(sizes.value().toArray(), QCborArray({paper("4x6.Borderless", 101.6, 152.4)}));
    }

    void stoppedAndRejectingQueues() {
        const auto tool = [](const char* name, const QStringList& arguments) {
            return cupstest::runTool(QStringLiteral("/usr/sbin/") + QLatin1String(name), arguments).exitCode;
        };
        QCOMPARE(tool("cupsdisable", {QStringLiteral("-r"), QStringLiteral("Out of labels"),
                                      QStringLiteral("Label_Driverless")}),
                 0);
        QCOMPARE(tool("cupsreject", {QStringLiteral("Office_Driverless")}), 0);
        const QCborArray records = call(QStringLiteral("printerlist")).value().toArray();
        tool("cupsenable", {QStringLiteral("Label_Driverless")});
        tool("cupsaccept", {QStringLiteral("Office_Driverless")});

        const QCborMap label = recordNamed(records, kLabel);
        QCOMPARE(label.value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
        QCOMPARE(label.value(QStringLiteral("stateReasons")).toArray(),
                 QCborArray({QStringLiteral("paused")}));
        QCOMPARE(label.value(QStringLiteral("stateMessage")), QCborValue(QStringLiteral("Out of labels")));
        QCOMPARE(label.value(QStringLiteral("accepting")), QCborValue(true));
        const QCborMap office = recordNamed(records, kOffice);
        QCOMPARE(office.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(office.value(QStringLiteral("accepting")), QCborValue(false));
    }

    void labelGoesOutOnTheDriversOwnSize() {
        const QStringList before = printerDocuments("TOLVANE_DRIVERLESS_LABEL_SPOOL");
        const servicetest::Answer answer =
            call(QStringLiteral("printDocument"), args({{"printerName", kLabel},
                                                        {"imageBytes", servicetest::blackPng(40, 60)},
                                                        {"width", 101.6},
                                                        {"height", 152.4}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const QCborMap result = answer.value().toMap();
        QCOMPARE(result.value(QStringLiteral("paper")).toMap(), paper("4x6.Borderless", 101.6, 152.4));
        const int id = int(result.value(QStringLiteral("jobId")).toInteger());
        QCOMPARE(cupstest::jobAttributes(id).media, QStringLiteral("4x6.Borderless"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 30000);
        QCOMPARE(cupstest::jobState(id), int(IPP_JSTATE_COMPLETED));

        // The page as it reached the printer.
        QStringList added = printerDocuments("TOLVANE_DRIVERLESS_LABEL_SPOOL");
        for (const QString& old : before) {
            added.removeAll(old);
        }
        QCOMPARE(added.size(), 1);
        const cupstest::PdfInfo page = cupstest::pdfInfo(
            QDir(qEnvironmentVariable("TOLVANE_DRIVERLESS_LABEL_SPOOL")).filePath(added.first()));
        QCOMPARE(page.pages, 1);
        QCOMPARE(QSizeF(page.width, page.height), QSizeF(288, 432));
    }

    void paperThePrinterDoesNotOfferMakesNoJob_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QCborMap>("arguments");
        QTest::newRow("image") << QStringLiteral("printDocument")
                               << args({{"printerName", kOffice},
                                        {"imageBytes", servicetest::blackPng(4, 6)}});
        QTest::newRow("PDF on a 4 x 6 label") << QStringLiteral("printPdf")
                                              << args({{"printerName", QStringLiteral("Office_Driverless")},
                                                       {"pdfBytes", pdfOfSize(288, 432)},
                                                       {"width", 101.6},
                                                       {"height", 152.4}});
    }
    void paperThePrinterDoesNotOfferMakesNoJob() {
        QFETCH(QString, method);
        QFETCH(QCborMap, arguments);
        const int newest = cupstest::latestJobId();
        const QString printer = arguments.value(QStringLiteral("printerName")).toString();
        QCOMPARE(describe(call(method, arguments)),
                 QStringLiteral("PAPER_NOT_OFFERED: Printer '%1' does not offer 101.6 × 152.4 mm paper; it "
                                "offers: A4, Letter")
                     .arg(printer));
        QCOMPARE(cupstest::latestJobId(), newest);
    }

    void pdfWithoutSizeGoesOutOnItsFirstPagesPaper() {
        const QStringList before = printerDocuments("TOLVANE_DRIVERLESS_OFFICE_SPOOL");
        const servicetest::Answer answer =
            call(QStringLiteral("printPdf"),
                 args({{"printerName", kOffice}, {"pdfBytes", pdfOfSize(595.28, 841.89)}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        QCOMPARE(answer.value().toMap().value(QStringLiteral("paper")).toMap(), paper("A4", 210, 297));
        const int id = int(answer.value().toMap().value(QStringLiteral("jobId")).toInteger());
        QCOMPARE(cupstest::jobAttributes(id).media, QStringLiteral("A4"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 30000);
        // Not cancelled by the printer: it took the media it was asked for.
        QCOMPARE(cupstest::jobState(id), int(IPP_JSTATE_COMPLETED));
        QCOMPARE(printerDocuments("TOLVANE_DRIVERLESS_OFFICE_SPOOL").size(), before.size() + 1);
    }

    // Last: the printer holds the refused job and is busy until it is cancelled there.
    void refusedBytesShowCupsMessage() {
        const servicetest::Answer answer =
            call(QStringLiteral("printBytes"),
                 args({{"printerName", kOffice}, {"data", QByteArray("^XA^FO50,50^FDHello^FS^XZ")}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const qint64 id = answer.value().toMap().value(QStringLiteral("jobId")).toInteger();
        QTRY_VERIFY_WITH_TIMEOUT(finished(int(id)), 30000);
        const QCborMap job = call(QStringLiteral("jobState"), args({{"jobId", id}})).value().toMap();
        cancelJobsAtPrinter(qEnvironmentVariable("TOLVANE_DRIVERLESS_OFFICE_URI"));

        // CUPS calls it completed; its own message and the reason say otherwise.
        QCOMPARE(job.value(QStringLiteral("state")).toString(), QStringLiteral("completed"));
        QCOMPARE(job.value(QStringLiteral("message")),
                 QCborValue(QStringLiteral("Unable to add document to print job.")));
        QStringList reasons;
        for (const QCborValue& reason : job.value(QStringLiteral("reasons")).toArray()) {
            reasons.append(reason.toString());
        }
        QVERIFY2(reasons.contains(QStringLiteral("job-completed-with-errors")),
                 qPrintable(reasons.join(u',')));
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TestDriverless)
#include "tst_driverless.moc"
