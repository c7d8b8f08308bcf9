// The print service against the private scheduler: listing, paper sizes, the default printer and
// printed pages, checked from what reached CUPS.

#include "cups_test_support.h"
#include "image_fixtures.h"
#include "print_service/printer_discovery.h"
#include "printing/printers.h"
#include "runtime/logging.h"
#include "service_support.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

using servicetest::args;
using servicetest::call;
using servicetest::describe;

namespace {

// Calls the print service by method name, or its listing function directly, and compares the
// answers with what lpstat, lpoptions and the spooled jobs say. The cases share one service with
// its current printer, the client default kept in lpoptions, and the queues of one scheduler. The
// listing case therefore runs first, and cases that depend on the current printer or the default
// set them beforehand. Printing cases take the latest job id before or after the call to find the
// new job, or to show that there is none.
QStringList mediaNamesFromLpoptions(const QString& queue) {
    const QString out = cupstest::runTool(QStringLiteral("lpoptions"), {QStringLiteral("-p"), queue, QStringLiteral("-l")}).out;
    for (const QString& line : out.split(u'\n')) {
        if (line.startsWith(QLatin1String("PageSize"))) {
            // The line has the form "PageSize/Media Size: *Letter A4": the text after the first
            // colon holds the choices, and the asterisk marks the default one. With the mark
            // removed this gives Letter, A4, in the driver's order, which the callers compare too.
            return line.section(u':', 1).remove(u'*').split(u' ', Qt::SkipEmptyParts);
        }
    }
    return {};
}

// Takes what follows the first colon, so "system default destination: Twin_B" gives Twin_B. With
// no default set lpstat prints a sentence without a colon, and the result is empty.
QString schedulerDefaultForClients() {
    // `lpstat -d` reads the same lpoptions file that `lpoptions -d` writes.
    return cupstest::runTool(QStringLiteral("lpstat"), {QStringLiteral("-d")}).out.section(u':', 1).trimmed();
}

// Counts matches from zero. The decrement sits behind the name test, so records with other names
// do not use it up: for "Twin Printer" and occurrence 1, the first twin lowers the count to 0 and
// the second is returned. With no such record the map is empty.
QCborMap recordNamed(const QCborArray& records, const QString& name, int occurrence = 0) {
    for (const QCborValue& record : records) {
        if (record.toMap().value(QStringLiteral("name")).toString() == name && occurrence-- == 0) {
            return record.toMap();
        }
    }
    return {};
}

// A default-made value means that the document did not hold exactly one page with exactly one
// image. Its empty filter then fails the caller's check, since both kinds of expected stream
// require a filter name.
struct EmbeddedImage {
    // Written as in the PDF, with the slash, such as "/DCTDecode". It stays empty when the image
    // has no filter or gives an array of filters instead of a single name.
    QString filter;
    QByteArray bytes; ///< the stream as stored, still encoded
    bool softMask = false;
};

/// The one image on the first page of a PDF, read with qpdf.
EmbeddedImage embeddedImage(const QString& path) {
    QPDF pdf;
    pdf.processFile(path.toLocal8Bit().constData());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // A second page is refused rather than ignored, so a picture that spilled over or was printed
    // twice does not pass as a good first page.
    if (pages.size() != 1) {
        return {};
    }
    const std::map<std::string, QPDFObjectHandle> images = pages.front().getImages();
    if (images.size() != 1) {
        return {};
    }
    QPDFObjectHandle image = images.begin()->second;
    // Raw data is the stream before any filter is undone, which is what lets a caller compare it
    // with the bytes of the input file. The QByteArray below copies it, so the result outlives
    // both the buffer and the QPDF object.
    const std::shared_ptr<Buffer> raw = image.getRawStreamData();
    QPDFObjectHandle filter = image.getDict().getKey("/Filter");
    return {filter.isName() ? QString::fromStdString(filter.getName()) : QString(),
            QByteArray(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize())),
            image.getDict().hasKey("/SMask")};
}

// Looks the printer up in the service's own view, so the current printer is a complete record and
// not just a name. If the lookup fails, QVERIFY marks the test as failed and returns from this
// helper, and the empty optional is not dereferenced.
void makeCurrent(const QString& name) {
    const std::optional<printing::Printer> printer = servicetest::service().printerView().withName(name);
    QVERIFY(printer);
    servicetest::service().printerView().setCurrent(*printer);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and state carries over from one to the
// next: the current printer, the saved default and the queues. A new case that changes any of
// these belongs after the first listing, and has to undo changes to the queues before its first
// check that can fail.
class TestPrintService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before all cases, and a failure here keeps them from running. The client is pointed at
    // the temporary folder before anything is asked of CUPS, so the defaults saved later land in
    // an lpoptions file under m_home.
    void initTestCase() {
        runtime::installMessageHandler(); // the console lines go to stdout, where the cases read them
        QVERIFY(m_home.isValid());
        cupstest::isolateCupsClient(m_home);
        REQUIRE_CUPS_FIXTURE();
    }

    // First, while the current printer is still the scheduler's default.
    void listingMatchesLpstatAndLpoptions() {
        // The method needs no arguments. The stray number shows that it answers normally whatever
        // is sent along; a later case calls it with nothing.
        const servicetest::Answer answer = call(QStringLiteral("printerlist"), QCborValue(42));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const QCborArray records = answer.value().toArray();
        QCOMPARE(records.size(), 6);

        struct Expected {
            QString name;
            QString cupsName;
            QString queue; // the queue the printer opens as
            QString type;
        };
        // Matched with the records by position, so the order is part of the test: plain_queue
        // stands between Office Laser and Twin Printer, where a case-sensitive sort by name would
        // put it last.
        const QList<Expected> expected{
            {"Büro Drucker", "Buero", "Buero", "Generic PostScript Printer"},
            {"Label Printer 4x6", "Label_4x6", "Label_4x6", "DYMO Label Printer"},
            {"Office Laser", "Office_Laser", "Office_Laser", "Generic PostScript Printer"},
            {"plain_queue", "plain_queue", "plain_queue", "Generic PostScript Printer"},
            // The same description twice: each record names, and opens as, its own queue.
            {"Twin Printer", "Twin_A", "Twin_A", "Generic PostScript Printer"},
            {"Twin Printer", "Twin_B", "Twin_B", "Generic PostScript Printer"},
        };
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QCborMap record = records.at(i).toMap();
            const Expected& want = expected.at(i);
            // Both key lists are compared as lists, so an extra, missing or moved key fails. The
            // zeros merely complete the pairs that the map constructor wants; their values are not
            // looked at.
            QCOMPARE(record.keys(), QCborMap({{QStringLiteral("name"), 0},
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
            QCOMPARE(record.value(QStringLiteral("name")).toString(), want.name);
            QCOMPARE(record.value(QStringLiteral("cupsName")).toString(), want.cupsName);
            QCOMPARE(record.value(QStringLiteral("type")).toString(), want.type);
            // Compared as a CBOR value, so the key has to hold a real boolean: a missing key or a
            // number 0 would not equal false.
            QCOMPARE(record.value(QStringLiteral("isDefault")), QCborValue(want.name == QLatin1String("Office Laser")));
            QStringList names;
            for (const QCborValue& size : record.value(QStringLiteral("paperSizes")).toArray()) {
                names.append(size.toMap().value(QStringLiteral("name")).toString());
            }
            // The reference is the driver's own list as lpoptions reads it for this queue, so
            // sizes left out, added or put in another order show up without a second list to keep
            // here.
            QCOMPARE(names, mediaNamesFromLpoptions(want.cupsName));
        }

        const QCborMap office = recordNamed(records, QStringLiteral("Office Laser"));
        // Rounded to 0.01 mm, not 215.89999999999998.
        QCOMPARE(office.value(QStringLiteral("paperWidth")), QCborValue(215.9));
        QCOMPARE(office.value(QStringLiteral("paperHeight")), QCborValue(279.4));
        const QCborMap letter = office.value(QStringLiteral("paperSizes")).toArray().at(0).toMap();
        QCOMPARE(letter, args({{QStringLiteral("name"), QStringLiteral("Letter")},
                               {QStringLiteral("width"), 215.9},
                               {QStringLiteral("height"), 279.4},
                               {QStringLiteral("label"), QStringLiteral("US Letter")}}));
        // A size the driver rounds to whole points reads as its standard has it (595 x 842 pt).
        for (const QCborValue& size : office.value(QStringLiteral("paperSizes")).toArray()) {
            // Plain conversion would miss both numbers: 595 pt is 209.90 mm and 842 pt is 297.04
            // mm. The exact 210 and 297 show that the size was recognised as the standard one.
            if (size.toMap().value(QStringLiteral("name")).toString() == QLatin1String("A4")) {
                QCOMPARE(size.toMap().value(QStringLiteral("width")), QCborValue(210.0));
                QCOMPARE(size.toMap().value(QStringLiteral("height")), QCborValue(297.0));
            }
        }
        // A printer on a file has no network to answer on; a driver without a custom range has none.
        QCOMPARE(office.value(QStringLiteral("reachable")), QCborValue(QCborValue::Null));
        QCOMPARE(office.value(QStringLiteral("customSizes")), QCborValue(QCborValue::Null));

        const QCborMap label = recordNamed(records, QStringLiteral("Label Printer 4x6"));
        // Two decimals again: 81 pt is 28.575 mm and reads as 28.58, while 252 pt is 88.9 mm
        // exactly.
        QCOMPARE(label.value(QStringLiteral("paperWidth")).toDouble(), 28.58);
        QCOMPARE(label.value(QStringLiteral("paperHeight")).toDouble(), 88.9);
        // The driver's own words for its sizes.
        QCOMPARE(
            label.value(QStringLiteral("paperSizes")).toArray().at(0).toMap().value(QStringLiteral("label")),
            QCborValue(QStringLiteral("Address")));
        // Every size with the dimensions the driver gives it, none 0 x 0.
        for (const QCborValue& size : label.value(QStringLiteral("paperSizes")).toArray()) {
            QVERIFY(size.toMap().value(QStringLiteral("width")).toDouble() > 0);
            QVERIFY(size.toMap().value(QStringLiteral("height")).toDouble() > 0);
        }
    }

    // Calls the listing function directly, with stdout captured around it. This can see log lines
    // because initTestCase installed the handler that sends them there. The record checks
    // afterwards make sure that the silence did not come from an empty listing.
    void listingSaysNothing() {
        // Queue names come from the print system itself: no description lookup, nothing to log.
        cupstest::StdoutCapture capture;
        const QCborArray records = host::listPrinters(servicetest::service().printerView());
        QCOMPARE(capture.finish(), QString());
        QCOMPARE(records.size(), 6);
        const QCborMap buero = recordNamed(records, QStringLiteral("Büro Drucker"));
        QCOMPARE(buero.value(QStringLiteral("cupsName")).toString(), QStringLiteral("Buero"));
        QCOMPARE(buero.value(QStringLiteral("paperSizes")).toArray().size(), 13);
    }

    void printerWithoutDriverHasNoPaperKeys() {
        // A raw queue has no driver description, so no paper: it is listed but does not open.
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                                   {QStringLiteral("-p"), QStringLiteral("Raw_Queue"), QStringLiteral("-D"), QStringLiteral("Raw Queue"),
                                    QStringLiteral("-E"), QStringLiteral("-v"), QStringLiteral("file:///dev/null"), QStringLiteral("-m"),
                                    QStringLiteral("raw")})
                     .exitCode,
                 0);
        const QCborArray records = host::listPrinters(servicetest::service().printerView());
        // Removed before the first check on the records, because a failed QCOMPARE leaves the
        // function at once. A queue left behind would add a record to every later listing.
        cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-x"), QStringLiteral("Raw_Queue")});

        QCOMPARE(records.size(), 7);
        // The whole record is compared, so what is absent counts as much as what is there. Next to
        // a printer with a driver it lacks paperWidth, paperHeight, paperSizes and customSizes,
        // and type as well; the state keys remain.
        QCOMPARE(recordNamed(records, QStringLiteral("Raw Queue")),
                 args({{QStringLiteral("name"), QStringLiteral("Raw Queue")},
                       {QStringLiteral("isDefault"), false},
                       {QStringLiteral("cupsName"), QStringLiteral("Raw_Queue")},
                       {QStringLiteral("state"), QStringLiteral("idle")},
                       {QStringLiteral("stateReasons"), QCborArray()},
                       {QStringLiteral("accepting"), true},
                       {QStringLiteral("stateMessage"), QCborValue(nullptr)},
                       {QStringLiteral("reachable"), QCborValue(nullptr)}}));
    }

    void paperSizes_data() {
        QTest::addColumn<QString>("printerName");
        QTest::addColumn<QString>("queue"); // whose lpoptions output the answer must follow; empty: none
        QTest::newRow("label printer") << QStringLiteral("Label Printer 4x6") << QStringLiteral("Label_4x6");
        QTest::newRow("non-ASCII description") << QStringLiteral("Büro Drucker") << QStringLiteral("Buero");
        QTest::newRow("queue name in place of a display name") << QStringLiteral("Office_Laser") << QStringLiteral("Office_Laser");
        // An unknown name is no error for this method: the answer is still success, with an empty
        // list. Printing to an unknown name, in contrast, answers PRINTER_NOT_FOUND.
        QTest::newRow("unknown name with spaces") << QStringLiteral("Office Printer 2") << QString();
    }
    void paperSizes() {
        QFETCH(QString, printerName);
        QFETCH(QString, queue);
        const servicetest::Answer answer =
            call(QStringLiteral("getPaperSizes"), args({{QStringLiteral("printerName"), printerName}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const QCborArray sizes = answer.value().toArray();
        QStringList names;
        for (const QCborValue& size : sizes) {
            names.append(size.toMap().value(QStringLiteral("name")).toString());
        }
        QCOMPARE(names, queue.isEmpty() ? QStringList() : mediaNamesFromLpoptions(queue));
        if (queue == QLatin1String("Label_4x6")) {
            // The driver's name gives the size in points, which makes the result easy to work out:
            // 162 x 25.4 / 72 = 57.15 mm and 288 x 25.4 / 72 = 101.6 mm.
            const QCborMap w162h288 = sizes.at(names.indexOf(QStringLiteral("w162h288"))).toMap();
            QCOMPARE(w162h288.value(QStringLiteral("width")), QCborValue(57.15));
            QCOMPARE(w162h288.value(QStringLiteral("height")), QCborValue(101.6));
        }
    }

    // Each row starts with "Twin Printer" as the current printer and Twin_B as the saved default,
    // both set by the test. Where those two values come back in the last columns, that part did
    // not move.
    void setDefaultPrinter_data() {
        QTest::addColumn<QString>("printerName");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("clientDefault"); // what lpstat -d reports afterwards
        QTest::addColumn<QString>("current");       // the current printer afterwards
        const QString ok = QStringLiteral("success");
        QTest::newRow("described printer") << QStringLiteral("Label Printer 4x6") << ok << QStringLiteral("Label_4x6")
                                           << QStringLiteral("Label Printer 4x6");
        // The name arrives as "u" plus a combining mark, yet the current printer afterwards
        // carries the composed spelling: the printer's own name is kept, not the text the caller
        // sent.
        QTest::newRow("decomposed non-ASCII name") << QStringLiteral("Bu\u0308ro Drucker") << ok << QStringLiteral("Buero")
                                                   << QStringLiteral("Büro Drucker");
        // The current name is the same before and after, so the saved default is what proves the
        // change here: it goes from Twin_B to Twin_A.
        QTest::newRow("shared description: the first queue") << QStringLiteral("Twin Printer") << ok << QStringLiteral("Twin_A")
                                                              << QStringLiteral("Twin Printer");
        // The two results part ways here. The loose match finds the queue, so the default is saved
        // as Office_Laser, but the current printer stays where it was.
        QTest::newRow("underscored, other case") << QStringLiteral("office LASER") << ok << QStringLiteral("Office_Laser")
                                                 << QStringLiteral("Twin Printer");
        QTest::newRow("matches nothing")
            << QStringLiteral("No Such Printer")
            << QStringLiteral("DEFAULT_NOT_SET: Failed to set system default printer: there is no printer "
                              "queue 'No Such Printer'")
            << QStringLiteral("Twin_B") << QStringLiteral("Twin Printer");
    }
    void setDefaultPrinter() {
        QFETCH(QString, printerName);
        QFETCH(QString, answer);
        QFETCH(QString, clientDefault);
        QFETCH(QString, current);
        // Both starting points are set again for each row, so that no row depends on what the one
        // before it chose. The default is written with the lpoptions tool itself and not through
        // the method being tested.
        makeCurrent(QStringLiteral("Twin Printer"));
        QCOMPARE(cupstest::runTool(QStringLiteral("lpoptions"), {QStringLiteral("-d"), QStringLiteral("Twin_B")}).exitCode, 0);

        const servicetest::Answer result =
            call(QStringLiteral("setDefaultPrinter"), args({{QStringLiteral("printerName"), printerName}}));
        QCOMPARE(describe(result), answer);
        if (result.isSuccess()) {
            QCOMPARE(result.value(), QCborValue(true));
        }
        QCOMPARE(schedulerDefaultForClients(), clientDefault);
        QCOMPARE(servicetest::service().printerView().currentName(), current);
    }

    // A choice made through the service has to show in its very next listing. All flagged names
    // are collected instead of looking up one record, so an old default that kept its flag would
    // appear as a second entry.
    void defaultFollowsIntoTheListing() {
        QCOMPARE(describe(call(QStringLiteral("setDefaultPrinter"), args({{QStringLiteral("printerName"), QStringLiteral("Label Printer 4x6")}}))),
                 QStringLiteral("success"));
        const QCborArray records = call(QStringLiteral("printerlist")).value().toArray();
        QStringList defaults;
        for (const QCborValue& record : records) {
            if (record.toMap().value(QStringLiteral("isDefault")).toBool()) {
                defaults.append(record.toMap().value(QStringLiteral("name")).toString());
            }
        }
        QCOMPARE(defaults, QStringList{QStringLiteral("Label Printer 4x6")});
    }

    // Saving the default can fail (here: the file it is kept in cannot be written); the current
    // printer follows the choice all the same, and the answer says why the default did not.
    void unsavedDefaultStillMovesTheCurrentPrinter() {
        // Starts from a printer other than the one chosen below, otherwise the last check would
        // hold even if nothing had moved.
        makeCurrent(QStringLiteral("Office Laser"));
        // As root libcups keeps it in CUPS_SERVERROOT/lpoptions, otherwise in ~/.cups/lpoptions:
        // both are under m_home; a folder in the file's place cannot be written.
        const QStringList files{m_home.filePath(QStringLiteral("lpoptions")),
                                m_home.filePath(QStringLiteral(".cups/lpoptions"))};
        for (const QString& file : files) {
            // mkpath cannot make a folder where a file stands, so the file left by earlier cases
            // goes first. The result of the removal is not checked because the file may well not
            // exist.
            QFile::remove(file);
            QVERIFY(QDir().mkpath(file));
        }
        const servicetest::Answer failed =
            call(QStringLiteral("setDefaultPrinter"),
                 args({{QStringLiteral("printerName"), QStringLiteral("Büro Drucker")}}));
        // The folders go before the answer is checked: a failed check would return early, and
        // later cases could then save no default.
        for (const QString& file : files) {
            QVERIFY(QDir(file).removeRecursively());
        }
        QVERIFY(!failed.isSuccess());
        QCOMPARE(failed.channelError().code, QStringLiteral("DEFAULT_NOT_SET"));
        // The fixed opening is 38 characters long, so a message of more than 40 has at least three
        // characters of reason after it. The reason's wording is left open.
        QVERIFY2(failed.channelError().message.startsWith(u"Failed to set system default printer: ") &&
                     failed.channelError().message.size() > 40,
                 qPrintable(failed.channelError().message));
        QCOMPARE(servicetest::service().printerView().currentName(), QStringLiteral("Büro Drucker"));
    }

    // Rows state the arguments and what should come out at the other end. Paper goes in as
    // millimetres and the page is checked in points, at 72 to 25.4 mm.
    void printedPages_data() {
        QTest::addColumn<QCborMap>("arguments");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("copies");
        QTest::addColumn<QSizeF>("page"); // points, as it comes out
        QTest::addColumn<QString>("paper"); // the paper named in the answer

        const QCborValue image(servicetest::blackPng(30, 20));
        // With nothing but the image, the size falls back to 101.6 x 152.4 mm, which is 4 x 6
        // inches or 288 x 432 pt. The printer is the label printer that the test makes current
        // before each call.
        QTest::newRow("only the image: current printer, 4x6 inches")
            << args({{QStringLiteral("imageBytes"), image}}) << QStringLiteral("Label_4x6") << QStringLiteral("Vornik API Job") << 1
            << QSizeF(288, 432) << QStringLiteral("Custom.101.6x152.4mm");
        QTest::newRow("A4 portrait, two copies")
            << args({{QStringLiteral("imageBytes"), image}, {QStringLiteral("printerName"), QStringLiteral("Office Laser")},
                     {QStringLiteral("width"), 210.0}, {QStringLiteral("height"), 297.0}, {QStringLiteral("copies"), 2},
                     {QStringLiteral("jobName"), QStringLiteral("Invoice 42")}})
            << QStringLiteral("Office_Laser") << QStringLiteral("Invoice 42") << 2 << QSizeF(595, 842) << QStringLiteral("A4");
        // Turning the paper swaps the page's sides but not the paper's name: 297 x 210 mm is still
        // A4 to the scheduler.
        QTest::newRow("A4 landscape")
            << args({{QStringLiteral("imageBytes"), image}, {QStringLiteral("printerName"), QStringLiteral("Office Laser")},
                     {QStringLiteral("width"), 297.0}, {QStringLiteral("height"), 210.0}, {QStringLiteral("jobName"), QStringLiteral("Wide")}})
            << QStringLiteral("Office_Laser") << QStringLiteral("Wide") << 1 << QSizeF(842, 595) << QStringLiteral("A4");
        // 100 mm x 72 / 25.4 = 283.465 pt on both sides. The paper gets a name made from the
        // millimetres.
        QTest::newRow("square is portrait")
            << args({{QStringLiteral("imageBytes"), image}, {QStringLiteral("printerName"), QStringLiteral("Büro Drucker")},
                     {QStringLiteral("width"), 100.0}, {QStringLiteral("height"), 100.0}, {QStringLiteral("jobName"), QStringLiteral("Square")}})
            << QStringLiteral("Buero") << QStringLiteral("Square") << 1 << QSizeF(283.465, 283.465)
            << QStringLiteral("Custom.100x100mm");
        // Text is not read as a number: "210" and "3" would otherwise give a wider page and three
        // copies. Every argument of the wrong kind counts as not given, and so does a null.
        QTest::newRow("wrong kinds and nulls take the defaults")
            << args({{QStringLiteral("imageBytes"), image},
                     {QStringLiteral("printerName"), QCborValue(nullptr)},
                     {QStringLiteral("width"), QStringLiteral("210")},
                     {QStringLiteral("copies"), QStringLiteral("3")},
                     {QStringLiteral("jobName"), QCborValue(nullptr)}})
            << QStringLiteral("Label_4x6") << QStringLiteral("Vornik API Job") << 1 << QSizeF(288, 432)
            << QStringLiteral("Custom.101.6x152.4mm");
        // CBOR keeps integers and doubles apart, and either is accepted: an integer for the width,
        // 2.0 for the copies. The width also need not be exact: 57 mm is 161.57 pt, and the
        // driver's 162 pt size is still chosen over a custom one.
        QTest::newRow("integral numbers of the other kind")
            << args({{QStringLiteral("imageBytes"), image}, {QStringLiteral("printerName"), QStringLiteral("Label Printer 4x6")},
                     {QStringLiteral("width"), 57}, {QStringLiteral("height"), 101.6}, {QStringLiteral("copies"), 2.0}})
            << QStringLiteral("Label_4x6") << QStringLiteral("Vornik API Job") << 2 << QSizeF(162, 288)
            << QStringLiteral("w162h288");
    }
    void printedPages() {
        QFETCH(QCborMap, arguments);
        QFETCH(QString, queue);
        QFETCH(QString, title);
        QFETCH(int, copies);
        QFETCH(QSizeF, page);
        QFETCH(QString, paper);
        makeCurrent(QStringLiteral("Label Printer 4x6"));

        // Job ids rise by one with each job, so before + 1 shows that exactly one was made, even
        // for two copies. It relies on nobody else printing to this scheduler during the run.
        const int before = cupstest::latestJobId();
        const servicetest::Answer answer = call(QStringLiteral("printDocument"), arguments);
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const int job = cupstest::latestJobId();
        QCOMPARE(job, before + 1);
        const QCborMap result = answer.value().toMap();
        QCOMPARE(result.keys(), QCborMap({{QStringLiteral("status"), 0}, {QStringLiteral("jobName"), 0},
                                          {QStringLiteral("jobId"), 0}, {QStringLiteral("paper"), 0}})
                                    .keys());
        QCOMPARE(result.value(QStringLiteral("jobName")).toString(), title);
        QCOMPARE(result.value(QStringLiteral("jobId")), QCborValue(job));
        QCOMPARE(result.value(QStringLiteral("paper")).toMap().value(QStringLiteral("name")).toString(), paper);
        // The answer was checked above; from here on the same facts are read back from the
        // scheduler's job and the spooled document, so that an answer which merely repeats the
        // request is not enough.
        const cupstest::JobAttributes attributes = cupstest::jobAttributes(job);
        QCOMPARE(attributes.media, paper);
        QCOMPARE(attributes.printer, queue);
        QCOMPARE(attributes.name, title);
        QCOMPARE(attributes.copies, copies);

        const cupstest::PdfInfo pdf = cupstest::pdfInfo(cupstest::spooledDocument(job));
        // Copies are an attribute of the job, not repeated pages: the row with two copies still
        // spools a single page.
        QCOMPARE(pdf.pages, 1);
        QCOMPARE(pdf.title, title);
        // A landscape page has to be wide in itself, not a portrait page carrying a rotation
        // entry.
        QCOMPARE(pdf.rotation, 0);
        // A size the driver names comes as the driver states it (A4: 595 x 842); others exactly.
        QVERIFY2(qAbs(pdf.width - page.width()) < 0.6 && qAbs(pdf.height - page.height()) < 0.6,
                 qPrintable(QStringLiteral("page %1 x %2").arg(pdf.width).arg(pdf.height)));
    }

    // The scale is the smaller of the two side ratios, and what is left over is split evenly. For
    // 400 x 100 on 288 x 432 that is 0.72, giving 288 x 72 with (432 - 72) / 2 = 180 above. For 50
    // x 300 it is 1.44, giving 72 x 432 with 108 on the left.
    void imageSitsFittedAndCentred_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("expected"); // dark area on the page rendered at 72 dpi (1 px = 1 pt)
        QTest::newRow("wide image on a tall page") << QSize(400, 100) << QRect(0, 180, 288, 72);
        QTest::newRow("small image is enlarged") << QSize(10, 10) << QRect(0, 72, 288, 288);
        QTest::newRow("tall image") << QSize(50, 300) << QRect(108, 0, 72, 432);
    }
    // No size is passed, so the page is the default 4 x 6 inches. At 72 dpi one pixel is one
    // point, and the expected rectangles can be compared with the rendering without conversion.
    void imageSitsFittedAndCentred() {
        QFETCH(QSize, image);
        QFETCH(QRect, expected);
        const servicetest::Answer answer =
            call(QStringLiteral("printDocument"),
                 args({{QStringLiteral("imageBytes"), servicetest::blackPng(image.width(), image.height())},
                       {QStringLiteral("printerName"), QStringLiteral("Label Printer 4x6")}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const QString document = cupstest::spooledDocument(cupstest::latestJobId());

        const QImage rendered = cupstest::renderPdf(document, 72);
        QCOMPARE(rendered.size(), QSize(288, 432));
        const QRect dark = cupstest::darkArea(rendered);
        // Anti-aliased edges may spill into one more pixel.
        QVERIFY2(qAbs(dark.left() - expected.left()) <= 1 && qAbs(dark.right() - expected.right()) <= 1
                     && qAbs(dark.top() - expected.top()) <= 1 && qAbs(dark.bottom() - expected.bottom()) <= 1,
                 qPrintable(QStringLiteral("dark area %1,%2 %3x%4").arg(dark.x()).arg(dark.y()).arg(dark.width()).arg(dark.height())));

        // Embedded at its own size, not resampled to the page.
        const QList<cupstest::PdfImage> images = cupstest::pdfImages(document);
        QCOMPARE(images.size(), 1);
        QCOMPARE(QSize(images.at(0).width, images.at(0).height), image);
    }

    // Every kind of image the print path treats differently, each checked on the spooled PDF:
    // page size, where the picture sits and which way up (rendered), and whether the image
    // stream is the input's own bytes.
    void imagesOnTheSpooledPage_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QSizeF>("paper");   // mm
        QTest::addColumn<QRect>("dark");     // on the page rendered at 72 dpi
        QTest::addColumn<QByteArray>("stream"); // the expected image stream; empty: decoded
        QTest::addColumn<bool>("softMask");

        using namespace imagefixtures;
        const QSizeF portrait(101.6, 152.4); // 288 x 432 pt
        const QSizeF landscape(152.4, 101.6);
        // A 60 x 40 picture on the portrait page is 288 x 192 pt from y = 120; its left half dark.
        const QRect leftHalf(0, 120, 144, 192);
        // Here both ratios agree, 432 / 60 = 288 / 40 = 7.2, so the picture leaves no margin and
        // its dark half is 216 wide.
        const QRect leftHalfLandscape(0, 0, 216, 288); // fills the 432 x 288 page
        const auto whole = [](const QByteArray& bytes) { return bytes; };
        // For a JPEG the expected stream is the complete file, whatever its components or
        // orientation. A turned picture must therefore be turned by the way it is placed on the
        // page, and not by encoding it again.
        const auto jpegRow = [&](const char* name, int components, int exif, QSizeF paper, QRect dark) {
            const QByteArray bytes = jpeg(60, 40, components, exif);
            QTest::newRow(name) << bytes << paper << dark << whole(bytes) << false;
        };
        jpegRow("JPEG grey", 1, 1, portrait, leftHalf);
        jpegRow("JPEG RGB on landscape paper", 3, 1, landscape, leftHalfLandscape);
        jpegRow("JPEG CMYK, inverted, Adobe marker", 4, 1, portrait, leftHalf);
        // Seen upright the picture is 40 x 60, fills the page, and its dark half has moved.
        jpegRow("JPEG, EXIF: a quarter turn clockwise", 3, 6, portrait, QRect(0, 0, 288, 216));
        // Follow the dark left half as the picture turns: clockwise it ends up on top,
        // anticlockwise at the bottom, hence y = 216. Half a turn keeps the 60 x 40 shape and its
        // margins and moves the dark half to the right, hence x = 144 in the next row.
        jpegRow("JPEG, EXIF: a quarter turn anticlockwise", 3, 8, portrait, QRect(0, 216, 288, 216));
        jpegRow("JPEG, EXIF: half a turn", 1, 3, portrait, QRect(144, 120, 144, 192));

        // The colour type is the number used in PNG itself: 0 grey, 2 RGB, 3 palette, 4 grey with
        // alpha, 6 RGBA. The expected stream is the compressed image data taken out of the file,
        // not the whole file, since PDF can read that data as it stands.
        const auto pngRow = [&](const char* name, int colourType, int bits, QSizeF paper, QRect dark) {
            const QByteArray bytes = png(60, 40, colourType, bits);
            QTest::newRow(name) << bytes << paper << dark << pngImageData(bytes) << false;
        };
        pngRow("PNG grey 1-bit", 0, 1, portrait, leftHalf);
        pngRow("PNG grey 8-bit", 0, 8, portrait, leftHalf);
        pngRow("PNG grey 16-bit", 0, 16, portrait, leftHalf);
        pngRow("PNG RGB 8-bit on landscape paper", 2, 8, landscape, leftHalfLandscape);
        pngRow("PNG RGB 16-bit", 2, 16, portrait, leftHalf);
        pngRow("PNG palette 1-bit", 3, 1, portrait, leftHalf);
        pngRow("PNG palette 8-bit", 3, 8, portrait, leftHalf);

        // Black all over, the right half transparent: without its mask the whole picture is dark.
        QTest::newRow("PNG RGBA: decoded, alpha as a soft mask") << png(60, 40, 6, 8) << portrait << leftHalf << QByteArray() << true;
        QTest::newRow("PNG grey + alpha 16-bit") << png(60, 40, 4, 16) << portrait << leftHalf << QByteArray() << true;
        // PDF expects rows from top to bottom and knows nothing of PNG's interlaced passes, so
        // this one is decoded too. It has no alpha, so no mask may appear.
        QTest::newRow("PNG interlaced: decoded") << png(60, 40, 2, 8, true) << portrait << leftHalf << QByteArray() << false;
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(Qt::white);
        // The painter is a temporary and ends with this statement, so the drawing is finished
        // before the picture is saved below.
        QPainter(&picture).fillRect(0, 0, 30, 40, Qt::black);
        QByteArray bmp;
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "BMP");
        QTest::newRow("BMP: decoded") << bmp << portrait << leftHalf << QByteArray() << false;
    }
    void imagesOnTheSpooledPage() {
        QFETCH(QByteArray, image);
        QFETCH(QSizeF, paper);
        QFETCH(QRect, dark);
        QFETCH(QByteArray, stream);
        QFETCH(bool, softMask);

        const servicetest::Answer answer =
            call(QStringLiteral("printDocument"),
                 args({{QStringLiteral("imageBytes"), image},
                       {QStringLiteral("printerName"), QStringLiteral("Office Laser")},
                       {QStringLiteral("width"), paper.width()},
                       {QStringLiteral("height"), paper.height()},
                       {QStringLiteral("jobName"), QStringLiteral("Image kinds")}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        // The id is taken from the answer and then compared with the scheduler's latest, so the
        // document examined below is surely the one this call made.
        const int job = int(answer.value().toMap().value(QStringLiteral("jobId")).toInteger());
        QCOMPARE(job, cupstest::latestJobId());
        const QString document = cupstest::spooledDocument(job);

        const cupstest::PdfInfo pdf = cupstest::pdfInfo(document);
        // 101.6 x 72 / 25.4 = 288 and 152.4 x 72 / 25.4 = 432, up to floating-point error. That
        // error is why the page is compared within 0.01 and why toSize, which rounds, serves for
        // the rendered size.
        const QSizeF points = paper * 72.0 / 25.4;
        QCOMPARE(pdf.pages, 1);
        QCOMPARE(pdf.rotation, 0);
        QCOMPARE(pdf.title, QStringLiteral("Image kinds"));
        QVERIFY2(qAbs(pdf.width - points.width()) < 0.01 && qAbs(pdf.height - points.height()) < 0.01,
                 qPrintable(QStringLiteral("page %1 x %2").arg(pdf.width).arg(pdf.height)));

        const QImage rendered = cupstest::renderPdf(document, 72);
        QCOMPARE(rendered.size(), points.toSize());
        const QRect found = cupstest::darkArea(rendered);
        // Edges may be anti-aliased, and JPEG blurs them a little.
        QVERIFY2(qAbs(found.left() - dark.left()) <= 2 && qAbs(found.right() - dark.right()) <= 2 &&
                     qAbs(found.top() - dark.top()) <= 2 && qAbs(found.bottom() - dark.bottom()) <= 2,
                 qPrintable(QStringLiteral("dark area %1,%2 %3x%4").arg(found.x()).arg(found.y()).arg(found.width()).arg(found.height())));

        const EmbeddedImage embedded = embeddedImage(document);
        QCOMPARE(embedded.softMask, softMask);
        // An empty stream marks a row whose image had to be decoded. Its pixels are new data, so
        // just the lossless filter is checked; a JPEG filter here would mean that quality was
        // lost.
        if (stream.isEmpty()) {
            QCOMPARE(embedded.filter, QStringLiteral("/FlateDecode"));
        } else {
            // The input's first two bytes tell a JPEG, which keeps its own filter, from the PNG
            // rows, whose data stays Flate-compressed.
            QCOMPARE(embedded.filter, QString::fromLatin1(image.startsWith("\xff\xd8") ? "/DCTDecode" : "/FlateDecode"));
            QVERIFY2(embedded.bytes == stream, "the image stream is not the input's own bytes");
        }
    }

    void printErrors_data() {
        QTest::addColumn<QCborMap>("arguments");
        QTest::addColumn<QString>("answer");
        const QCborValue good(servicetest::blackPng(8, 8));
        const QCborValue bad(QByteArray("not an image"));
        const QString office = QStringLiteral("Office Laser");
        // The defaults make a valid request, so a row spells out just what it gets wrong, and its
        // message can come from nothing else.
        const auto with = [](const QCborValue& bytes, const QString& printer, double width = 101.6, double height = 152.4, qint64 copies = 1) {
            return args({{QStringLiteral("imageBytes"), bytes}, {QStringLiteral("printerName"), printer},
                         {QStringLiteral("width"), width}, {QStringLiteral("height"), height}, {QStringLiteral("copies"), copies}});
        };
        // Two things are wrong at once here, and the answer shows which is looked at first: the
        // printer, then the image.
        QTest::newRow("unknown printer wins over bad bytes") << with(bad, QStringLiteral("Ghost")) << QStringLiteral("PRINTER_NOT_FOUND: Printer 'Ghost' not found");
        QTest::newRow("bad bytes") << with(bad, office) << QStringLiteral("IMAGE_INVALID: Failed to create image");
        QTest::newRow("empty bytes") << with(QCborValue(QByteArray()), office) << QStringLiteral("IMAGE_INVALID: Failed to create image");
        const QString size = QStringLiteral("INVALID_ARGUMENTS: Paper size must be positive");
        QTest::newRow("zero width") << with(good, office, 0) << size;
        QTest::newRow("negative height") << with(good, office, 101.6, -1) << size;
        // NaN is neither below nor equal to zero, so a plain "not positive" comparison lets it
        // through; this row and the next hold the check to finite numbers as well.
        QTest::newRow("not a number") << with(good, office, qQNaN()) << size;
        QTest::newRow("endless") << with(good, office, 101.6, qInf()) << size;
        // A finite number of millimetres that stops being finite in points: 1.7e308 x 72 / 25.4 is
        // about 4.8e308, beyond the largest double of about 1.8e308.
        QTest::newRow("too large for points") << with(good, office, 1.7e308) << size;
        QTest::newRow("zero copies") << with(good, office, 101.6, 152.4, 0) << QStringLiteral("INVALID_ARGUMENTS: Copies must be at least 1");
        QTest::newRow("negative copies") << with(good, office, 101.6, 152.4, -3) << QStringLiteral("INVALID_ARGUMENTS: Copies must be at least 1");
        // The low 32 bits of 2^40 are all zero, so cutting it down to an int first would give 0
        // and the "at least 1" message. The upper limit named here shows that the full 64-bit
        // number is checked.
        QTest::newRow("copies beyond int") << with(good, office, 101.6, 152.4, 1LL << 40)
                                           << QStringLiteral("INVALID_ARGUMENTS: Copies must be at most 2147483647");
    }
    void printErrors() {
        QFETCH(QCborMap, arguments);
        QFETCH(QString, answer);
        const int before = cupstest::latestJobId();
        const servicetest::Answer result = call(QStringLiteral("printDocument"), arguments);
        QCOMPARE(describe(result), answer);
        QCOMPARE(cupstest::latestJobId(), before); // nothing printed
    }

    // No printer named: the current one, which may be gone, or not set at all (no default printer).
    void currentPrinterMissing_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QCborMap>("arguments");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("answer");
        // Neither map names a printer, which is what sends both methods to the current one. Each
        // method is then tried with a name that no longer exists and with an empty name, which
        // stands for no printer at all.
        const QCborMap image = args({{QStringLiteral("imageBytes"), servicetest::blackPng(4, 4)}});
        const QCborMap bytes = args({{QStringLiteral("data"), QByteArray("^XA^XZ")}});
        const QString gone = QStringLiteral("PRINTER_NOT_FOUND: Printer 'Gone Printer' not found");
        const QString none = QStringLiteral("PRINTER_NOT_FOUND: No default printer is set");
        QTest::newRow("image, current printer gone") << "printDocument" << image << "Gone Printer" << gone;
        QTest::newRow("image, no default printer") << "printDocument" << image << "" << none;
        QTest::newRow("bytes, current printer gone") << "printBytes" << bytes << "Gone Printer" << gone;
        QTest::newRow("bytes, no default printer") << "printBytes" << bytes << "" << none;
    }
    void currentPrinterMissing() {
        QFETCH(QString, method);
        QFETCH(QCborMap, arguments);
        QFETCH(QString, current);
        QFETCH(QString, answer);
        // Built by hand with just a name, since makeCurrent looks the printer up and would fail
        // for one that is gone. The current printer is left like this afterwards; the cases that
        // follow all name theirs.
        printing::Printer printer;
        printer.name = current;
        servicetest::service().printerView().setCurrent(printer);
        const int before = cupstest::latestJobId();
        QCOMPARE(describe(call(method, arguments)), answer);
        QCOMPARE(cupstest::latestJobId(), before); // nothing printed
    }

    // What CUPS refuses is PRINT_FAILED, a scheduler out of reach CUPS_UNAVAILABLE (nothing was
    // tried: the caller may try again); either with the reason on the console, and no job.
    void printFailures_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("server"); // empty: the fixture's
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("console");
        QTest::newRow("queue not accepting jobs")
            << QStringLiteral("plain_queue") << QString()
            << QStringLiteral("PRINT_FAILED: Print operation failed to start")
            << QStringLiteral(
                   "Print to 'plain_queue' failed: Destination \"plain_queue\" is not accepting jobs.");
        QTest::newRow("scheduler out of reach")
            << QStringLiteral("Office Laser") << QStringLiteral("127.0.0.1:1")
            << QStringLiteral("CUPS_UNAVAILABLE: CUPS scheduler unavailable")
            << QStringLiteral(
                   "Print to 'Office Laser' failed: the CUPS scheduler at 127.0.0.1:1 cannot be reached");
    }
    // Both rows run with plain_queue closed, though only the first prints to it. The answer and
    // the console text are checked separately: the caller gets a fixed message, and the reason
    // goes to the console.
    void printFailures() {
        QFETCH(QString, printer);
        QFETCH(QString, server);
        QFETCH(QString, answer);
        QFETCH(QString, console);
        const int before = cupstest::latestJobId();
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/cupsreject"), {QStringLiteral("plain_queue")}).exitCode, 0);
        // libcups keeps its server per thread: a service of its own, whose threads start with the
        // server of the environment, reaches the one the case names.
        const QByteArray fixtureServer = qgetenv("CUPS_SERVER");
        if (!server.isEmpty()) {
            qputenv("CUPS_SERVER", server.toUtf8());
        }
        servicetest::TemporaryJobStore jobs;
        host::CupsPrintService::Options options;
        options.followEvents = false;
        auto printService = std::make_unique<host::CupsPrintService>(options, jobs.store);
        cupstest::StdoutCapture capture;
        const servicetest::Answer given =
            call(*printService, QStringLiteral("printDocument"),
                 args({{QStringLiteral("imageBytes"), servicetest::blackPng(4, 4)},
                       {QStringLiteral("printerName"), printer}}));
        const QString output = capture.finish();
        // Everything is put back before the first check, because a failed one would return and
        // leave later cases with the wrong server or a closed queue. The service goes before the
        // variable is restored, so it lives entirely under the server the case names.
        printService.reset();
        qputenv("CUPS_SERVER", fixtureServer);
        cupstest::runTool(QStringLiteral("/usr/sbin/cupsaccept"), {QStringLiteral("plain_queue")});
        QCOMPARE(describe(given), answer);
        QCOMPARE(output.trimmed(), console);
        QCOMPARE(cupstest::latestJobId(), before);
    }

    // A print reaches the queue it names: a display name shared by twins goes to the first, a
    // queue name to that queue, and a queue with no driver says so instead of printing nonsense.
    void printsReachTheNamedQueue_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("queue"); // empty: nothing printed
        QTest::addColumn<QString>("answer");
        const QString ok = QStringLiteral("success");
        QTest::newRow("shared description: the first twin") << QStringLiteral("Twin Printer") << QStringLiteral("Twin_A") << ok;
        QTest::newRow("queue name of the second twin") << QStringLiteral("Twin_B") << QStringLiteral("Twin_B") << ok;
        QTest::newRow("queue name of a described printer") << QStringLiteral("Office_Laser") << QStringLiteral("Office_Laser") << ok;
        // The message repeats the name as the caller gave it, so the same queue appears as "Raw
        // Target" in one row and as "Raw_Target" in the other.
        const QString noDriver = QStringLiteral("PRINT_FAILED: Printer '%1' has no driver: it takes raw printer data only, not images");
        QTest::newRow("raw queue by description") << QStringLiteral("Raw Target") << QString() << noDriver.arg(QStringLiteral("Raw Target"));
        QTest::newRow("raw queue by queue name") << QStringLiteral("Raw_Target") << QString() << noDriver.arg(QStringLiteral("Raw_Target"));
    }
    void printsReachTheNamedQueue() {
        QFETCH(QString, printer);
        QFETCH(QString, queue);
        QFETCH(QString, answer);
        // The raw queue is made anew for each row, including those that print elsewhere, and is
        // removed right after the call, before any check on the answer can end the function.
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                                   {QStringLiteral("-p"), QStringLiteral("Raw_Target"), QStringLiteral("-D"), QStringLiteral("Raw Target"),
                                    QStringLiteral("-E"), QStringLiteral("-v"), QStringLiteral("file:///dev/null"), QStringLiteral("-m"),
                                    QStringLiteral("raw")})
                     .exitCode,
                 0);
        const int before = cupstest::latestJobId();
        const servicetest::Answer result =
            call(QStringLiteral("printDocument"),
                 args({{QStringLiteral("imageBytes"), servicetest::blackPng(4, 4)},
                       {QStringLiteral("printerName"), printer}}));
        cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-x"), QStringLiteral("Raw_Target")});
        QCOMPARE(describe(result), answer);
        if (queue.isEmpty()) {
            QCOMPARE(cupstest::latestJobId(), before);
        } else {
            const int job = int(result.value().toMap().value(QStringLiteral("jobId")).toInteger());
            QCOMPARE(job, before + 1);
            // The queue is read from the scheduler's record of the job. The display name would not
            // do, as both twins share it.
            QCOMPARE(cupstest::jobAttributes(job).printer, queue);
        }
    }

private:
    // Holds the client's lpoptions files for the whole run. As a member it exists before
    // initTestCase and is deleted, with its contents, when the test object goes.
    QTemporaryDir m_home;
};

QTEST_MAIN(TestPrintService)
#include "tst_print_service.moc"
