// The print service against driverless IPP Everywhere printers (ippeveprinter, queues made by
// `lpadmin -m everywhere`; tests/fixtures/driverless): what the listing says of them, paper
// matched to what they offer, and what CUPS reports when a printer refuses a document.

#include "cups_test_support.h"
#include "process_signal.h"
#include "service_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <cups/cups.h>

using servicetest::args;
using servicetest::call;
using servicetest::describe;

namespace {

const QString kOffice = QStringLiteral("Driverless Office");
const QString kLabel = QStringLiteral("Driverless Label 4x6");
const QString kRoll = QStringLiteral("Driverless Roll");
const QString kGone = QStringLiteral("Driverless Gone");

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

// A size as listings give it: with its label (these drivers have no text of their own).
QCborMap listedPaper(const char* name, double width, double height) {
    QCborMap record = paper(name, width, height);
    record.insert(QStringLiteral("label"), QString::fromLatin1(name));
    return record;
}

// The media size (hundredths of a millimetre) of the newest job the printer itself received,
// as it reports it over IPP.
QSize mediaReceivedBy(const QString& printerUri) {
    const QUrl url(printerUri);
    http_t* http = httpConnect2(qPrintable(url.host()), url.port(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (http == nullptr) {
        return {};
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, qPrintable(printerUri));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const char* const wanted[] = {"job-id", "media-col"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    ipp_t* response = cupsDoRequest(http, request, qPrintable(url.path()));
    // One group a job, its attributes in any order, the groups parted by an attribute without name.
    int newest = 0;
    QSize size;
    int id = 0;
    QSize media;
    const auto endOfGroup = [&] {
        if (id > newest && media.isValid()) {
            newest = id;
            size = media;
        }
        id = 0;
        media = QSize();
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
         attribute = ippNextAttribute(response)) {
        const char* name = ippGetName(attribute);
        if (name == nullptr) {
            endOfGroup();
        } else if (qstrcmp(name, "job-id") == 0) {
            id = ippGetInteger(attribute, 0);
        } else if (qstrcmp(name, "media-col") == 0) {
            ipp_t* col = ippGetCollection(attribute, 0);
            ipp_attribute_t* mediaSize = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
            ipp_t* dimensions = mediaSize != nullptr ? ippGetCollection(mediaSize, 0) : nullptr;
            ipp_attribute_t* x = ippFindAttribute(dimensions, "x-dimension", IPP_TAG_INTEGER);
            ipp_attribute_t* y = ippFindAttribute(dimensions, "y-dimension", IPP_TAG_INTEGER);
            if (x != nullptr && y != nullptr) {
                media = QSize(ippGetInteger(x, 0), ippGetInteger(y, 0));
            }
        }
    }
    endOfGroup();
    ippDelete(response);
    httpClose(http);
    return size;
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
                                         {QStringLiteral("customSizes"), 0},
                                         {QStringLiteral("state"), 0},
                                         {QStringLiteral("stateReasons"), 0},
                                         {QStringLiteral("accepting"), 0},
                                         {QStringLiteral("stateMessage"), 0},
                                         {QStringLiteral("reachable"), 0}})
                                   .keys());
        QCOMPARE(label.value(QStringLiteral("cupsName")).toString(), QStringLiteral("Label_Driverless"));
        // The driver's default ("4x6") names none of its sizes; the printer keeps its details.
        QCOMPARE(label.value(QStringLiteral("paperWidth")), QCborValue(101.6));
        QCOMPARE(label.value(QStringLiteral("paperHeight")), QCborValue(152.4));
        QCOMPARE(label.value(QStringLiteral("paperSizes")).toArray(),
                 QCborArray({listedPaper("4x6.Borderless", 101.6, 152.4)}));
        QCOMPARE(label.value(QStringLiteral("customSizes")), QCborValue(QCborValue::Null));
        QCOMPARE(label.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(label.value(QStringLiteral("stateReasons")).toArray(), QCborArray());
        QCOMPARE(label.value(QStringLiteral("accepting")), QCborValue(true));
        QCOMPARE(label.value(QStringLiteral("stateMessage")), QCborValue(QCborValue::Null));

        const QCborMap office = recordNamed(records, kOffice);
        QCOMPARE(office.value(QStringLiteral("isDefault")), QCborValue(true));
        QCOMPARE(office.value(QStringLiteral("paperWidth")), QCborValue(215.9));
        QCOMPARE(office.value(QStringLiteral("paperHeight")), QCborValue(279.4));
        QCOMPARE(office.value(QStringLiteral("paperSizes")).toArray(),
                 QCborArray({listedPaper("A4", 210, 297), listedPaper("Letter", 215.9, 279.4)}));
        QCOMPARE(office.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));

        const servicetest::Answer sizes =
            call(QStringLiteral("getPaperSizes"), args({{"printerName", kLabel}}));
        QCOMPARE(sizes.value().toArray(), QCborArray({listedPaper("4x6.Borderless", 101.6, 152.4)}));

        // Two names for one 4 x 6 label are one size; the roll is the custom range.
        const QCborMap roll = recordNamed(records, kRoll);
        QCOMPARE(roll.value(QStringLiteral("paperSizes")).toArray(),
                 QCborArray({listedPaper("4x6.Borderless", 101.6, 152.4)}));
        QCOMPARE(roll.value(QStringLiteral("customSizes")).toMap(),
                 args({{"minWidth", 50.8}, {"maxWidth", 118.11}, {"minHeight", 25.4}, {"maxHeight", 304.8}}));
    }

    // A size on the roll goes out as whole points, and the answer says what the printer got: at
    // both ends of the range, and between. Beyond it, the refusal names the range.
    void rollSizesArePrintedExactly_data() {
        QTest::addColumn<QSizeF>("asked");
        QTest::addColumn<QSizeF>("answered");
        QTest::newRow("widest and longest") << QSizeF(118.11, 304.8) << QSizeF(117.82, 304.8);
        QTest::newRow("narrowest and shortest") << QSizeF(50.8, 25.4) << QSizeF(50.8, 25.4);
        QTest::newRow("between") << QSizeF(60, 40) << QSizeF(59.97, 39.86);
    }
    void rollSizesArePrintedExactly() {
        QFETCH(QSizeF, asked);
        QFETCH(QSizeF, answered);
        const servicetest::Answer answer =
            call(QStringLiteral("printDocument"), args({{"printerName", kRoll},
                                                        {"imageBytes", servicetest::blackPng(40, 60)},
                                                        {"width", asked.width()},
                                                        {"height", asked.height()}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const QCborMap result = answer.value().toMap();
        const QCborMap paperAnswer = result.value(QStringLiteral("paper")).toMap();
        QCOMPARE(QSizeF(paperAnswer.value(QStringLiteral("width")).toDouble(),
                        paperAnswer.value(QStringLiteral("height")).toDouble()),
                 answered);
        const int id = int(result.value(QStringLiteral("jobId")).toInteger());
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 30000);
        QCOMPARE(cupstest::jobState(id), int(IPP_JSTATE_COMPLETED));
        QCOMPARE(mediaReceivedBy(qEnvironmentVariable("TOLVANE_DRIVERLESS_ROLL_URI")),
                 QSize(qRound(answered.width() * 100), qRound(answered.height() * 100)));
    }

    void outsideTheRollIsRefusedWithTheRange() {
        const int newest = cupstest::latestJobId();
        QCOMPARE(
            describe(call(QStringLiteral("printDocument"), args({{"printerName", kRoll},
                                                                 {"imageBytes", servicetest::blackPng(4, 6)},
                                                                 {"width", 130.0},
                                                                 {"height", 40.0}}))),
            QStringLiteral(
                "PAPER_NOT_OFFERED: Printer 'Driverless Roll' does not offer 130 × 40 mm paper; "
                "it offers: 4x6.Borderless, or custom sizes from 50.8 × 25.4 to 118.11 × 304.8 mm"));
        QCOMPARE(cupstest::latestJobId(), newest);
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

    // Raw data goes only where the printer names its format: anything else is refused before a
    // job is made, with what the printer takes.
    void rawDataOnlyWhereItCanPrint_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("refusal");
        const QString takes = QStringLiteral("; it takes: JPEG, PDF, Apple raster (URF)");
        QTest::newRow("office, no format")
            << kOffice << QString()
            << QStringLiteral("Printer 'Driverless Office' cannot print raw printer data") + takes;
        QTest::newRow("label, no format")
            << kLabel << QString()
            << QStringLiteral("Printer 'Driverless Label 4x6' cannot print raw printer data") + takes;
        QTest::newRow("raster-only roll, no format")
            << kRoll << QString()
            << QStringLiteral(
                   "Printer 'Driverless Roll' cannot print raw printer data; it takes: Apple raster (URF)");
        QTest::newRow("label, ZPL") << kLabel << QStringLiteral("zpl")
                                    << QStringLiteral(
                                           "Printer 'Driverless Label 4x6' cannot print ZPL data") +
                                           takes;
        QTest::newRow("label, a type it names") << kLabel << QStringLiteral("image/jpeg") << QString();
    }
    void rawDataOnlyWhereItCanPrint() {
        QFETCH(QString, printer);
        QFETCH(QString, format);
        QFETCH(QString, refusal);
        const QDir spool(qEnvironmentVariable("TOLVANE_DRIVERLESS_LABEL_SPOOL"));
        const QStringList before = spool.entryList({QStringLiteral("*.jpg")}, QDir::Files);
        const int newest = cupstest::latestJobId();
        const QByteArray jpeg = servicetest::blackJpeg(40, 60);
        const servicetest::Answer answer =
            call(QStringLiteral("printBytes"),
                 args({{"printerName", printer}, {"data", jpeg}, {"format", format}}));
        if (!refusal.isEmpty()) {
            QCOMPARE(describe(answer), QStringLiteral("INVALID_ARGUMENTS: ") + refusal);
            QCOMPARE(cupstest::latestJobId(), newest);
            return;
        }
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const int id = int(answer.value().toMap().value(QStringLiteral("jobId")).toInteger());
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 30000);
        QCOMPARE(cupstest::jobState(id), int(IPP_JSTATE_COMPLETED));
        // The printer got the bytes as they were, under their type.
        QStringList added = spool.entryList({QStringLiteral("*.jpg")}, QDir::Files);
        for (const QString& old : before) {
            added.removeAll(old);
        }
        QCOMPARE(added.size(), 1);
        QFile received(spool.filePath(added.first()));
        QVERIFY(received.open(QIODevice::ReadOnly));
        QVERIFY(received.readAll() == jpeg);
    }

    // A network printer that vanished after its queue was made: the scheduler still reads the
    // queue idle and accepting; the record says "reachable": false with the reason and a message
    // of its own within 35 s, and "reachable": true again within 35 s of its return.
    void aVanishedPrinterReadsNotResponding() {
        const auto gone = [] {
            return recordNamed(call(QStringLiteral("printerlist")).value().toArray(), kGone);
        };
        QTRY_COMPARE_WITH_TIMEOUT(gone().value(QStringLiteral("reachable")), QCborValue(true), 35000);

        // The fixture's printer, and only it: its pid from the fixture, checked against its command line.
        QFile pidFile(qEnvironmentVariable("TOLVANE_DRIVERLESS_GONE_PIDFILE"));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 pid = pidFile.readAll().trimmed().toLongLong();
        pidFile.close();
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        QList<QByteArray> command = commandLine.readAll().split('\0');
        while (!command.isEmpty() && command.last().isEmpty()) {
            command.removeLast();
        }
        QVERIFY2(command.value(0).endsWith("ippeveprinter") && command.last() == "Tolvane Gone",
                 command.join(' ').constData());
        QVERIFY(testing::signalPid(pid, SIGTERM));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), 10000);
        QVERIFY(pidFile.remove());

        QTRY_COMPARE_WITH_TIMEOUT(gone().value(QStringLiteral("reachable")), QCborValue(false), 35000);
        const QCborMap record = gone();
        QCOMPARE(record.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QVERIFY(record.value(QStringLiteral("stateReasons"))
                    .toArray()
                    .contains(QStringLiteral("offline-report")));
        QCOMPARE(record.value(QStringLiteral("stateMessage")),
                 QCborValue(QStringLiteral("The printer does not respond")));

        // Back as it was started.
        QStringList arguments;
        for (qsizetype i = 1; i < command.size(); ++i) {
            arguments.append(QString::fromLocal8Bit(command.at(i)));
        }
        QProcess printer;
        printer.setProgram(QString::fromLocal8Bit(command.first()));
        printer.setArguments(arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           qEnvironmentVariable("TOLVANE_DRIVERLESS_DBUS"));
        printer.setProcessEnvironment(environment);
        printer.setStandardOutputFile(QProcess::nullDevice());
        printer.setStandardErrorFile(QProcess::nullDevice());
        qint64 restarted = 0;
        QVERIFY(printer.startDetached(&restarted));
        QVERIFY(pidFile.open(QIODevice::WriteOnly)); // the fixture stops it at its end
        pidFile.write(QByteArray::number(restarted));
        pidFile.close();
        QTRY_COMPARE_WITH_TIMEOUT(gone().value(QStringLiteral("reachable")), QCborValue(true), 35000);
        QCOMPARE(gone().value(QStringLiteral("stateMessage")), QCborValue(QCborValue::Null));
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TestDriverless)
#include "tst_driverless.moc"
