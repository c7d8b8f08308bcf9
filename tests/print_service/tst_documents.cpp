// PDFs, raw bytes and job states through the print service and the private
// scheduler, checked on the documents CUPS received and the states it reports.

#include "cups_test_support.h"
#include "printing/printers.h"
#include "service_support.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QCborArray>
#include <QCborMap>
#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using servicetest::args;
using servicetest::call;
using servicetest::describe;

namespace {

// The tests need both names of a queue: command line tools such as lp and cupsdisable take the
// queue name, while the service is given the description as printerName.
const QString kRawQueue = QStringLiteral("Raw_Label");
const QString kRawName = QStringLiteral("Raw Label Printer");
// A fixture queue, stopped for a while: its jobs outlive the test, so the scheduler's newest job
// id stays on a queue that stays.
const QString kStoppedQueue = QStringLiteral("Buero");
// The description of the queue above. A job record reports both, as "printer" and "cupsName".
const QString kStoppedName = QStringLiteral("Büro Drucker");

// The size is that of the page box before any turning, and rotate goes unchanged into /Rotate, so
// it has to be a multiple of 90. A box of 200 x 400 with 90 is shown as 400 x 200.
struct SourcePage {
    QSizeF size; ///< points
    int rotate = 0;
};

/// A PDF whose page N is black all over and says "Page N" in white, in a real font (so text
/// extraction finds it).
QByteArray makePdf(const QList<SourcePage>& pages, const char* userPassword = nullptr) {
    QPDF pdf;
    pdf.emptyPDF();
    // One indirect font object is shared by all pages. Helvetica is one of the standard PDF fonts,
    // so nothing has to be embedded.
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper document(pdf);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QSizeF size = pages.at(i).size;
        // Black fill over the whole box, then white text near the lower left corner. For a first
        // page of 288 x 432 the stream begins "0 g 0 0 288 432 re f 1 g" and shows "(Page 1)". The
        // full black area lets a rendered test find where the page was placed, and the number lets
        // text extraction tell the order of pages.
        const std::string content = QStringLiteral("0 g 0 0 %1 %2 re f 1 g BT /F1 12 Tf 10 10 Td (Page %3) Tj ET")
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(i + 1)
                                        .toStdString();
        // Made indirect because a page tree refers to its pages as indirect objects.
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, size.width(), size.height())));
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        // getKey() returns a handle to the same dictionary, not a copy, so this changes the
        // resources that the page receives below.
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        if (pages.at(i).rotate != 0) {
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(pages.at(i).rotate));
        }
        // False appends the page at the end, which keeps page N in position N; true would put it
        // in front and reverse the document.
        document.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(pdf);
    // The output has to be chosen before write(), and the buffer can be fetched only after it.
    writer.setOutputMemory();
    if (userPassword != nullptr) {
        // The six true flags and the full print setting permit everything, so the user password is
        // the only thing that can keep the service from reading the file.
        writer.setR6EncryptionParameters(userPassword, "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    }
    writer.write();
    // getBuffer() hands ownership to the caller, so the buffer is freed here; the bytes are copied
    // into the returned array first.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return {reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize())};
}

QList<SourcePage> labels(int count) {
    // 288 x 432 pt is 4 x 6 inches, or 101.6 x 152.4 mm, the paper most of the label cases ask
    // for, so such a page fits without scaling.
    return QList<SourcePage>(count, SourcePage{QSizeF(288, 432)});
}

/// The size of every page, in points, as pdfinfo reports it.
QList<QSizeF> pageSizes(const QString& path) {
    // With a page range pdfinfo prints one size line for each page instead of a single one for the
    // document. A last page beyond the end is cut to the real count, so 99 covers the small files
    // used here.
    const QString out = cupstest::runTool(QStringLiteral("pdfinfo"),
                                          {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                           QStringLiteral("99"), path})
                            .out;
    // Matches lines such as "Page    1 size: 288 x 432 pts" and captures the two numbers. The
    // separate rotation lines do not match, so a turned page is reported by its box.
    static const QRegularExpression line(QStringLiteral("Page +\\d+ size: +([0-9.]+) x ([0-9.]+) pts"));
    QList<QSizeF> sizes;
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        sizes.append(QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()));
    }
    return sizes;
}

QStringList pageTexts(const QString& path) {
    const QString out = cupstest::runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).out;
    // pdftotext ends a page with a form feed, so the split gives one entry per page. All white
    // space is removed ("Page 1" becomes "Page1"), and entries left empty are dropped. Pages that
    // hold only an image therefore vanish from the list, and its length is not the page count.
    return out.split(u'\f', Qt::SkipEmptyParts).replaceInStrings(QRegularExpression(QStringLiteral("\\s+")), QString()).filter(QRegularExpression(QStringLiteral(".")));
}

int jobId(const servicetest::Answer& answer) {
    // An error answer has no map, so this gives 0, which no real job has; callers check for id > 0
    // or for success first.
    return int(answer.value().toMap().value(QStringLiteral("jobId")).toInteger());
}

QCborMap jobOf(const servicetest::Answer& answer) {
    return answer.value().toMap();
}

} // namespace

// Lets QTest store SourcePage, and QList of it, in a data column. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(SourcePage)

class TestDocuments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // Runs before any tool or print call, because lpadmin and the service must both talk to
        // the private scheduler.
        cupstest::isolateCupsClient(m_home);
        REQUIRE_CUPS_FIXTURE();
        // A queue with no driver, as label and receipt printers are set up for raw languages.
        const QString device = QStringLiteral("file://") + qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR") +
                               QStringLiteral("/out/") + kRawQueue;
        // The order of the options matters: -E after -p enables the queue and lets it accept jobs,
        // while in front of it lpadmin takes it as a request for encryption. The file device
        // writes what would be printed into the fixture's folder, so jobs on this queue can
        // complete without a printer.
        QCOMPARE(cupstest::runTool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), kRawQueue, QStringLiteral("-D"), kRawName,
                                                               QStringLiteral("-E"), QStringLiteral("-v"), device,
                                                               QStringLiteral("-m"), QStringLiteral("raw")})
                     .exitCode,
                 0);
    }

    void cleanupTestCase() {
        // Deleting the queue deletes its jobs too; the tests that follow take the newest job id
        // for the last one handed out, so a job on a lasting queue must come last.
        cupstest::runTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), kRawQueue});
        QTemporaryFile file;
        if (file.open()) {
            file.write("x");
            // Closing flushes the byte to disk, so lp finds it. The file itself stays until the
            // object is destroyed.
            file.close();
            // Submitted on hold, so it cannot print before the cancel on the next line. What
            // matters is only that it takes a newer id on a queue that is not deleted.
            cupstest::runTool(QStringLiteral("lp"), {QStringLiteral("-d"), kStoppedQueue, QStringLiteral("-H"), QStringLiteral("hold"), file.fileName()});
            cupstest::runTool(QStringLiteral("cancel"), {QString::number(cupstest::latestJobId())});
        }
    }

    void pdfPrinted_data() {
        QTest::addColumn<QList<SourcePage>>("source");
        QTest::addColumn<QSizeF>("paperMm"); // empty: not given
        QTest::addColumn<QVariant>("pages");  // null: not given
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<QStringList>("texts");

        QTest::newRow("one page") << labels(1) << QSizeF(101.6, 152.4) << QVariant() << QList<QSizeF>{{288, 432}}
                                  << QStringList{"Page1"};
        // The range "3, 1-2,2" covers three rules at once: order is kept, a page named twice
        // prints twice, and a space after a comma is allowed. It expands to 3, 1, 2, 2, hence four
        // pages from a source of three.
        QTest::newRow("pages chosen, in the order asked")
            << labels(3) << QSizeF(101.6, 152.4) << QVariant(QStringLiteral("3, 1-2,2"))
            << QList<QSizeF>(4, QSizeF(288, 432)) << QStringList{"Page3", "Page1", "Page2", "Page2"};
        // 152.4 x 101.6 mm is 432 x 288 pt: the sheet comes out wide as asked, although the source
        // page is upright.
        QTest::newRow("wide paper") << labels(1) << QSizeF(152.4, 101.6) << QVariant() << QList<QSizeF>{{432, 288}}
                                    << QStringList{"Page1"};
        // Without a paper size nothing is scaled and pages of one job may differ. The third page
        // is turned by 90 degrees but is expected with its box size, 300 x 200, because that is
        // what pageSizes() reads.
        QTest::newRow("own sizes kept")
            << QList<SourcePage>{{QSizeF(200, 300)}, {QSizeF(500, 400)}, {QSizeF(300, 200), 90}} << QSizeF()
            << QVariant() << QList<QSizeF>{{200, 300}, {500, 400}, {300, 200}} << QStringList{"Page1", "Page2", "Page3"};
    }

    void pdfPrinted() {
        QFETCH(QList<SourcePage>, source);
        QFETCH(QSizeF, paperMm);
        QFETCH(QVariant, pages);
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(QStringList, texts);

        // Holds what every row sends; paper size and page range join only when the row has them,
        // so the absent case is tested as a missing key.
        QCborMap arguments = args({{"printerName", QStringLiteral("Office Laser")}, {"pdfBytes", makePdf(source)}});
        // A default QSizeF counts as empty, which is how the last row says "no paper given".
        if (!paperMm.isEmpty()) {
            arguments.insert(QStringLiteral("width"), paperMm.width());
            arguments.insert(QStringLiteral("height"), paperMm.height());
        }
        if (!pages.isNull()) {
            arguments.insert(QStringLiteral("pages"), pages.toString());
        }
        // Copies must travel as a job attribute and not as repeated pages: the spooled file is
        // expected to hold the pages once, while the attribute further down reads 2.
        arguments.insert(QStringLiteral("copies"), 2);
        arguments.insert(QStringLiteral("jobName"), QStringLiteral("Labels für heute"));
        const servicetest::Answer answer = call(QStringLiteral("printPdf"), arguments);
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const int id = jobId(answer);
        QCOMPARE(id, cupstest::latestJobId());

        const QString spooled = cupstest::spooledDocument(id);
        const QList<QSizeF> got = pageSizes(spooled);
        // Has to come before the loop: a failed QCOMPARE leaves the function, so at(i) below stays
        // in range.
        QCOMPARE(got.size(), sizes.size());
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            // Half a point of play absorbs the conversion from millimetres to points and the
            // rounding in the output of pdfinfo.
            QVERIFY2(qAbs(got.at(i).width() - sizes.at(i).width()) < 0.5 && qAbs(got.at(i).height() - sizes.at(i).height()) < 0.5,
                     qPrintable(QStringLiteral("page %1: %2 x %3").arg(i + 1).arg(got.at(i).width()).arg(got.at(i).height())));
        }
        // Vector pages: the words are still text, in the order of the pages.
        QCOMPARE(pageTexts(spooled), texts);
        // The job name is expected in two places, as the title inside the PDF and as the name of
        // the job at the scheduler, with its umlaut intact in both.
        QCOMPARE(cupstest::pdfInfo(spooled).title, QStringLiteral("Labels für heute"));
        const cupstest::JobAttributes attributes = cupstest::jobAttributes(id);
        QCOMPARE(attributes.name, QStringLiteral("Labels für heute"));
        QCOMPARE(attributes.copies, 2);
    }

    // A wide page on upright paper: scaled to the paper's width and centred from top to bottom,
    // whether the page is wide by its box or by its rotation.
    void wideSourceFittedAndCentred_data() {
        QTest::addColumn<SourcePage>("page");
        QTest::newRow("wide box") << SourcePage{QSizeF(400, 200)};
        // A 200 x 400 box turned by 90 degrees is shown as 400 x 200, so it has to land exactly
        // where the row above does.
        QTest::newRow("upright box turned") << SourcePage{QSizeF(200, 400), 90};
    }

    void wideSourceFittedAndCentred() {
        QFETCH(SourcePage, page);
        const servicetest::Answer answer =
            call(QStringLiteral("printPdf"), args({{"printerName", QStringLiteral("Office Laser")},
                                                   {"pdfBytes", makePdf({page})},
                                                   {"width", 100.0},
                                                   {"height", 150.0}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        // At 72 dpi one pixel is one point, so the picture can be measured in points directly. The
        // scale is 283.5 / 400 = 0.709, which makes the page 200 x 0.709 = 141.7 high and leaves
        // (425.2 - 141.7) / 2 = 141.7 above and below.
        const QImage rendered = cupstest::renderPdf(cupstest::spooledDocument(jobId(answer)), 72);
        // 283.5 x 425.2 pt of paper; the page 283.5 pt wide, 141.7 pt high, 141.7 pt from the top.
        QVERIFY2(qAbs(rendered.width() - 283.5) <= 1 && qAbs(rendered.height() - 425.2) <= 1,
                 qPrintable(QStringLiteral("%1 x %2").arg(rendered.width()).arg(rendered.height())));
        // The source page is black to its edges, so the dark area is the page as placed on the
        // white sheet.
        const QRect dark = cupstest::darkArea(rendered);
        // right() is the last column inside the rectangle, width - 1 when the full width is
        // covered, so this allows one pixel of blur on either side.
        QVERIFY2(dark.left() <= 1 && dark.right() >= rendered.width() - 2, qPrintable(QString::number(dark.right())));
        QVERIFY2(qAbs(dark.top() - 141.7) <= 2 && qAbs(dark.height() - 141.7) <= 2,
                 qPrintable(QStringLiteral("%1 + %2").arg(dark.top()).arg(dark.height())));
    }

    void pdfRefused_data() {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<QVariant>("pages");
        QTest::addColumn<QString>("message");

        const QByteArray three = makePdf(labels(3));
        QTest::newRow("not a PDF") << servicetest::blackPng(4, 4) << QVariant()
                                   << "The document is not a PDF";
        // Has a valid header but breaks off inside its first object, so it passes for a PDF at
        // first sight and fails only when it is read.
        QTest::newRow("damaged") << QByteArray("%PDF-1.7\n1 0 obj << /Type /Cat") << QVariant()
                                 << "The PDF is damaged beyond repair";
        QTest::newRow("encrypted") << makePdf(labels(1), "secret") << QVariant() << "The PDF is encrypted with a password";
        // With an empty list makePdf() still writes a well-formed file, just with no pages, so
        // this is a different refusal from the damaged one.
        QTest::newRow("no pages") << makePdf({}) << QVariant() << "The PDF has no pages";
        // A blank text is a range that was given and names nothing. It must be refused and not
        // treated like a missing range, which prints the whole document.
        QTest::newRow("empty range") << three << QVariant(QStringLiteral(" ")) << "The page range is empty";
        // Pages count from 1, so with three pages the valid numbers are 1 to 3. The message quotes
        // the range as it was written, here "2-4", although page 2 and page 3 exist.
        QTest::newRow("range outside") << three << QVariant(QStringLiteral("2-4")) << "Page range \"2-4\" is outside the document's 3 pages";
        QTest::newRow("page 0") << three << QVariant(QStringLiteral("0")) << "Page range \"0\" is outside the document's 3 pages";
        // A descending range is an error and not a request for reverse order; that is written as
        // single pages, such as "3,2,1".
        QTest::newRow("descending") << three << QVariant(QStringLiteral("3-1")) << "Invalid page range \"3-1\": 3 comes after 1";
        QTest::newRow("words") << three << QVariant(QStringLiteral("first")) << "Invalid page range \"first\"";
    }

    void pdfRefused() {
        QFETCH(QByteArray, pdf);
        QFETCH(QVariant, pages);
        QFETCH(QString, message);
        QCborMap arguments = args({{"printerName", QStringLiteral("Office Laser")}, {"pdfBytes", pdf}});
        if (!pages.isNull()) {
            arguments.insert(QStringLiteral("pages"), pages.toString());
        }
        const int before = cupstest::latestJobId();
        const QString got = describe(call(QStringLiteral("printPdf"), arguments));
        // Only the beginning is compared, so a message may go on with details after the expected
        // words.
        QVERIFY2(got.startsWith(QStringLiteral("PDF_INVALID: ") + message), qPrintable(got));
        // The id is unchanged, so the document was refused before a job was created, not cancelled
        // afterwards.
        QCOMPARE(cupstest::latestJobId(), before); // nothing printed
    }

    void pdfArguments_data() {
        QTest::addColumn<QCborMap>("arguments");
        QTest::addColumn<QString>("answer");
        const QByteArray pdf = makePdf(labels(1));
        // This row and the next two name no printer, yet the expected errors are about size and
        // copies: those rules are checked before a printer is looked for.
        QTest::newRow("width alone") << args({{"pdfBytes", pdf}, {"width", 100}}) << "INVALID_ARGUMENTS: Give both width and height, or neither";
        QTest::newRow("negative") << args({{"pdfBytes", pdf}, {"width", 100}, {"height", -1.0}}) << "INVALID_ARGUMENTS: Paper size must be positive";
        QTest::newRow("no copies") << args({{"pdfBytes", pdf}, {"copies", 0}}) << "INVALID_ARGUMENTS: Copies must be at least 1";
        // Here the arguments are in order, so the search for the printer is reached and gives the
        // error.
        QTest::newRow("unknown printer") << args({{"pdfBytes", pdf}, {"printerName", QStringLiteral("Nowhere")}})
                                         << "PRINTER_NOT_FOUND: Printer 'Nowhere' not found";
        // The queue exists but has no driver to turn a PDF into something the device understands,
        // so the job is refused here instead of sending PDF source to the device.
        QTest::newRow("queue with no driver") << args({{"pdfBytes", pdf}, {"printerName", kRawName}})
                                              << "PRINT_FAILED: Printer 'Raw Label Printer' has no driver: it takes raw printer data only, not PDFs";
    }

    void pdfArguments() {
        QFETCH(QCborMap, arguments);
        QFETCH(QString, answer);
        QCOMPARE(describe(call(QStringLiteral("printPdf"), arguments)), answer);
    }

    void rawBytesReachTheQueueUnchanged() {
        // A short label followed by all 256 byte values. Zero bytes, line ends, control characters
        // and bytes that are not valid UTF-8 are all in it, so any text conversion on the way
        // would change the data.
        QByteArray data = QByteArrayLiteral("^XA^FO50,50^ADN,36,20^FDTolvane^FS^XZ\r\n");
        for (int byte = 0; byte < 256; ++byte) {
            data.append(char(byte));
        }
        const servicetest::Answer answer =
            call(QStringLiteral("printBytes"), args({{"printerName", kRawName},
                                                     {"data", data},
                                                     {"copies", 1},
                                                     {"jobName", QStringLiteral("ZPL label")}}));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const int id = jobId(answer);
        QFile spooled(cupstest::spooledDocument(id));
        QVERIFY(spooled.open(QIODevice::ReadOnly));
        // Read as binary and compared whole: for this queue the spooled file has to be the
        // caller's bytes with nothing put before or after them.
        QCOMPARE(spooled.readAll(), data);
        QCOMPARE(cupstest::jobAttributes(id).name, QStringLiteral("ZPL label"));
        // The queue and the other values are fine, so the refusal is about the empty data alone.
        QCOMPARE(describe(call(QStringLiteral("printBytes"), args({{"printerName", kRawName}, {"data", QByteArray()}}))),
                 QStringLiteral("INVALID_ARGUMENTS: Missing data"));
    }

    // The text goes as the caller's UTF-8 bytes, on the paper asked for, and the scheduler's own
    // filters carry it to the device: a job sent under another format would be aborted.
    void textPrintedByTheSchedulersFilter() {
        // Holds characters of two and three bytes in UTF-8 and a form feed, so both a change of
        // encoding and a lost page break would show in the comparison with the spooled file.
        const QByteArray text = QStringLiteral("Pick list 42\n3 × Bürste\n\f第二页\n").toUtf8();
        printing::TextJob job;
        job.printerName = QStringLiteral("Office Laser");
        job.text = text;
        job.widthMm = 148.0;
        job.heightMm = 210.0;
        job.copies = 2;
        job.jobName = QStringLiteral("Liste für heute");
        // call() has no method for plain text, so the typed job goes to the service directly and
        // only the result takes the usual way through answerOf().
        const servicetest::Answer answer = servicetest::answerOf(servicetest::service().print(job));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const int id = jobId(answer);
        // 148 x 210 mm is matched to the paper the printer calls A5; the same name is expected in
        // the media attribute of the job below.
        QCOMPARE(answer.value()
                     .toMap()
                     .value(QStringLiteral("paper"))
                     .toMap()
                     .value(QStringLiteral("name"))
                     .toString(),
                 QStringLiteral("A5"));
        QFile spooled(cupstest::spooledDocument(id));
        QVERIFY(spooled.open(QIODevice::ReadOnly));
        QCOMPARE(spooled.readAll(), text);
        const cupstest::JobAttributes attributes = cupstest::jobAttributes(id);
        QCOMPARE(attributes.name, QStringLiteral("Liste für heute"));
        QCOMPARE(attributes.copies, 2);
        QCOMPARE(attributes.media, QStringLiteral("A5"));
        // Spooling says nothing about filtering, which happens later in the scheduler. The loop
        // ends early on an abort, so a filter that fails is reported at once and not after 30
        // seconds.
        QDeadlineTimer deadline(30000);
        while (cupstest::jobState(id) != int(IPP_JSTATE_COMPLETED) &&
               cupstest::jobState(id) != int(IPP_JSTATE_ABORTED) && !deadline.hasExpired()) {
            QTest::qWait(100);
        }
        // Compares the state itself, so after a timeout or an abort the failure shows which state
        // the job was in.
        QCOMPARE(cupstest::jobState(id), int(IPP_JSTATE_COMPLETED));

        // A queue with no driver would hand the text to the device untouched: refused, no job.
        const int before = cupstest::latestJobId();
        // Only the printer changes, so the refusal cannot come from the text, the paper or the
        // copies that were accepted above.
        job.printerName = kRawName;
        QCOMPARE(describe(servicetest::answerOf(servicetest::service().print(job))),
                 QStringLiteral("INVALID_ARGUMENTS: Printer 'Raw Label Printer' has no driver: it takes raw "
                                "printer data only, not plain text"));
        // The newest id has not moved: the check for a driver comes before a job is created.
        QCOMPARE(cupstest::latestJobId(), before);
    }

    // A batch is one job whose pages come in the order given, each document on its own paper
    // (else the batch's), its copies one after another; the receipt counts documents and pages.
    void batchIsOneJobInOrder() {
        printing::BatchJob batch;
        batch.printerName = QStringLiteral("Office Laser");
        // The batch's own size serves documents that bring none; here that is only the first
        // label.
        batch.widthMm = 100.0;
        batch.heightMm = 150.0;
        batch.jobName = QStringLiteral("Stapel");
        printing::BatchDocument label;
        label.content = servicetest::blackPng(40, 60);
        // Two pages chosen from three, in two copies: this document adds the pages 3, 1, 3, 1. Its
        // copies repeat the document as a whole, so the result is not 3, 3, 1, 1.
        printing::BatchDocument pdf;
        pdf.kind = printing::BatchDocument::Kind::Pdf;
        pdf.content = makePdf(labels(3));
        pdf.pages = QStringLiteral("3,1");
        pdf.widthMm = 210.0;
        pdf.heightMm = 297.0;
        pdf.copies = 2;
        // Copies the label's image before a size is set on the new document, so the first label
        // keeps none and falls back to the batch's paper.
        printing::BatchDocument wide = label;
        wide.widthMm = 210.0;
        wide.heightMm = 148.0;
        batch.documents = {label, pdf, wide};
        const int before = cupstest::latestJobId();
        const servicetest::Answer answer = servicetest::answerOf(servicetest::service().print(batch));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        const int id = jobId(answer);
        // Three documents and one doubled, yet the id moves by one: everything goes into a single
        // job.
        QCOMPARE(id, before + 1);
        QCOMPARE(cupstest::latestJobId(), id);
        QCOMPARE(answer.value().toMap().value(QStringLiteral("jobName")).toString(),
                 QStringLiteral("Stapel"));
        const QString spooled = cupstest::spooledDocument(id);
        // In points: 100 x 150 mm for the first label, four A4 pages from the PDF (two pages, two
        // copies), then 210 x 148 mm for the wide label. That is 1 + 4 + 1 = 6 pages.
        const QList<QSizeF> expected{{283.5, 425.2}, {595.3, 841.9}, {595.3, 841.9},
                                     {595.3, 841.9}, {595.3, 841.9}, {595.3, 419.5}};
        const QList<QSizeF> got = pageSizes(spooled);
        // Stops the test when the counts differ, so the loop below cannot read past the end of
        // got.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVERIFY2(qAbs(got.at(i).width() - expected.at(i).width()) < 1 &&
                         qAbs(got.at(i).height() - expected.at(i).height()) < 1,
                     qPrintable(QStringLiteral("page %1: %2 x %3")
                                    .arg(i + 1)
                                    .arg(got.at(i).width())
                                    .arg(got.at(i).height())));
        }
        // Four entries for six pages: the two image pages have no text, and pageTexts() drops
        // them.
        QCOMPARE(pageTexts(spooled), (QStringList{"Page3", "Page1", "Page3", "Page1"}));
        QCOMPARE(cupstest::pdfInfo(spooled).title, QStringLiteral("Stapel"));
        QCOMPARE(answer.value().toMap().value(QStringLiteral("documents")).toInteger(), 3);
        // The receipt counts printed pages with the copies included, 1 + 2 x 2 + 1 = 6, while
        // documents counts the entries of the batch and ignores copies.
        QCOMPARE(answer.value().toMap().value(QStringLiteral("pages")).toInteger(), 6);
    }

    void rawBatchIsOneDocument() {
        printing::BatchJob batch;
        batch.printerName = kRawName;
        for (const char* label : {"^XA^FDone^FS^XZ", "^XA^FDtwo^FS^XZ"}) {
            printing::BatchDocument document;
            // Raw documents are joined byte by byte, so they have no pages and no paper size is
            // set for them.
            document.kind = printing::BatchDocument::Kind::Bytes;
            document.format = QStringLiteral("zpl");
            document.content = label;
            batch.documents.append(document);
        }
        // Copies belong to one document, not to the batch: the second label repeats right after
        // itself and the first stays single.
        batch.documents[1].copies = 2;
        const servicetest::Answer answer = servicetest::answerOf(servicetest::service().print(batch));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        QFile spooled(cupstest::spooledDocument(jobId(answer)));
        QVERIFY(spooled.open(QIODevice::ReadOnly));
        // One, two, two, with no separator between them: anything added there would reach the
        // printer as part of its command language.
        QCOMPARE(spooled.readAll(), QByteArray("^XA^FDone^FS^XZ^XA^FDtwo^FS^XZ^XA^FDtwo^FS^XZ"));
    }

    void textBatchStartsEachTextOnAPage() {
        printing::BatchJob batch;
        batch.printerName = QStringLiteral("Office Laser");
        for (const QString& text :
             {QStringLiteral("Erste Liste\n"), QStringLiteral("Zweite Liste: Bürsten\n")}) {
            printing::BatchDocument document;
            document.kind = printing::BatchDocument::Kind::Text;
            // Text content is UTF-8 bytes, so the string is encoded before it is handed over.
            document.content = text.toUtf8();
            batch.documents.append(document);
        }
        const servicetest::Answer answer = servicetest::answerOf(servicetest::service().print(batch));
        QCOMPARE(describe(answer), QStringLiteral("success"));
        QFile spooled(cupstest::spooledDocument(jobId(answer)));
        QVERIFY(spooled.open(QIODevice::ReadOnly));
        // The service puts a form feed between the texts, which starts the second on a new page.
        // None follows the last text, as that could feed an empty sheet.
        QCOMPARE(spooled.readAll(), QStringLiteral("Erste Liste\n\fZweite Liste: Bürsten\n").toUtf8());
    }

    // One document that cannot be prepared stops the whole batch before any job exists.
    void aBadDocumentMakesNoJob() {
        printing::BatchJob batch;
        batch.printerName = QStringLiteral("Office Laser");
        printing::BatchDocument label;
        label.content = servicetest::blackPng(20, 30);
        // Fifty documents with the bad one in the middle: 17 good ones come before it, so a
        // service that printed while it prepared would already have made a job.
        for (int i = 0; i < 50; ++i) {
            batch.documents.append(label);
        }
        // Begins like a PNG but holds no picture, so it fails when decoded. The index in the
        // expected message counts from 0, like the list.
        batch.documents[17].content = QByteArrayLiteral("\x89PNG\r\n\x1a\nnot really");
        const int before = cupstest::latestJobId();
        QCOMPARE(describe(servicetest::answerOf(servicetest::service().print(batch))),
                 QStringLiteral("INVALID_ARGUMENTS: documents[17]: Failed to create image"));
        QCOMPARE(cupstest::latestJobId(), before);
        // Makes the document valid again, so the next error can come only from documents[3].
        batch.documents[17] = label;
        // Only the kind changes and the image bytes stay. The expected message is about mixing
        // kinds, so that rule comes before any look at the content as text.
        batch.documents[3].kind = printing::BatchDocument::Kind::Text;
        QCOMPARE(
            describe(servicetest::answerOf(servicetest::service().print(batch))),
            QStringLiteral("INVALID_ARGUMENTS: documents[3]: a text cannot share a job with images or PDFs: "
                           "send the texts as a batch of their own"));
        QCOMPARE(cupstest::latestJobId(), before);
    }

    void jobOnStoppedQueueCancelled() {
        // Stopping the queue keeps the job waiting; on a running queue it could finish before the
        // cancel below and the test would depend on timing.
        QCOMPARE(cupstest::runTool(QStringLiteral("cupsdisable"), {kStoppedQueue}).exitCode, 0);
        // A failed QCOMPARE returns from the function, so the queue is enabled again by a guard
        // and not by a last line. Otherwise one failure here would leave the queue stopped for the
        // tests that follow.
        const auto enable = qScopeGuard([] { cupstest::runTool(QStringLiteral("cupsenable"), {kStoppedQueue}); });
        const int id = jobId(call(QStringLiteral("printBytes"), args({{"printerName", kStoppedName}, {"data", QByteArray("^XA^XZ")}, {"jobName", QStringLiteral("Waits")}})));
        // jobId() gives 0 when printing failed, so this stops the test before a job that does not
        // exist is asked about.
        QVERIFY(id > 0);
        const servicetest::Answer state = call(QStringLiteral("jobState"), args({{"jobId", id}}));
        QCOMPARE(describe(state), QStringLiteral("success"));
        const QCborMap job = jobOf(state);
        QCOMPARE(job.value(QStringLiteral("id")).toInteger(), id);
        QCOMPARE(job.value(QStringLiteral("name")).toString(), QStringLiteral("Waits"));
        QCOMPARE(job.value(QStringLiteral("printer")).toString(), kStoppedName);
        QCOMPARE(job.value(QStringLiteral("cupsName")).toString(), kStoppedQueue);
        // Both states are accepted for a job that waits on a stopped queue; the actual one is
        // printed on failure.
        QVERIFY2(QStringList({"pending", "stopped"}).contains(job.value(QStringLiteral("state")).toString()),
                 qPrintable(job.value(QStringLiteral("state")).toString()));
        // CUPS 2.4 keeps "printer-stopped" on the queue; the job itself has no reason ("none" is
        // never passed on).
        QCOMPARE(job.value(QStringLiteral("reasons")).toArray(), QCborArray{});
        const QDateTime created = QDateTime::fromString(job.value(QStringLiteral("createdAt")).toString(), Qt::ISODate);
        // The time spec is UTC only because the text ends in Z. A local time without a zone would
        // parse as valid too, so validity alone would not be enough.
        QVERIFY(created.isValid() && created.timeSpec() == Qt::UTC);
        // A minute of play covers slow machines, yet a time off by a whole time zone would still
        // fail.
        QVERIFY(qAbs(created.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // The key is present but null until the job has ended.
        QVERIFY(job.value(QStringLiteral("completedAt")).isNull());

        const servicetest::Answer cancelled = call(QStringLiteral("cancelJob"), args({{"jobId", id}}));
        QCOMPARE(describe(cancelled), QStringLiteral("success"));
        // The answer to a cancel is the job's record after it, so no second jobState call is
        // needed. The state is spelt with one l, as CUPS does.
        QCOMPARE(jobOf(cancelled).value(QStringLiteral("state")).toString(), QStringLiteral("canceled"));
        // Asks the scheduler directly, so the cancel is proven there and not just in what the
        // service reports.
        QCOMPARE(cupstest::jobState(id), int(IPP_JSTATE_CANCELED));
        // Cancelling twice is an error and not a second success: a cancelled job counts as
        // finished, just like a completed one.
        QCOMPARE(describe(call(QStringLiteral("cancelJob"), args({{"jobId", id}}))),
                 QStringLiteral("JOB_FINISHED: Job %1 has already finished").arg(id));
    }

    void completedJobCannotBeCancelled() {
        const int id = jobId(call(QStringLiteral("printBytes"), args({{"printerName", kRawName}, {"data", QByteArray("^XA^XZ")}})));
        QVERIFY(id > 0);
        // The job runs in the scheduler while this test polls, so the limit of 30 seconds is there
        // only to end a run that would otherwise hang.
        QDeadlineTimer deadline(30000);
        QCborMap job;
        // The body runs at least once, so job is filled before it is read. The comma expression at
        // the end of the condition waits 100 ms and then yields true, and it is reached only when
        // the job is not completed and time is left, so there is no wait after the last poll.
        do {
            job = jobOf(call(QStringLiteral("jobState"), args({{"jobId", id}})));
        } while (job.value(QStringLiteral("state")).toString() != QLatin1String("completed") && !deadline.hasExpired() &&
                 (QTest::qWait(100), true));
        // After a timeout the loop ends without the state it waited for; this line then fails and
        // shows the last one seen.
        QCOMPARE(job.value(QStringLiteral("state")).toString(), QStringLiteral("completed"));
        QVERIFY(QDateTime::fromString(job.value(QStringLiteral("completedAt")).toString(), Qt::ISODate).isValid());
        QCOMPARE(describe(call(QStringLiteral("cancelJob"), args({{"jobId", id}}))),
                 QStringLiteral("JOB_FINISHED: Job %1 has already finished").arg(id));
    }

    // Jobs of other programs on the same machine stay out of reach, even by their real id.
    void otherJobsNotFound() {
        // The queue is stopped so that the foreign job is still waiting when the service is asked
        // to cancel it; a finished job could not show whether it had been touched.
        QCOMPARE(cupstest::runTool(QStringLiteral("cupsdisable"), {kRawQueue}).exitCode, 0);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("^XA^XZ");
        file.close();
        // Sent with lp and not through the service, so the scheduler knows the job while the
        // service has no record of it.
        QCOMPARE(cupstest::runTool(QStringLiteral("lp"), {QStringLiteral("-d"), kRawQueue, QStringLiteral("-o"), QStringLiteral("raw"), file.fileName()}).exitCode, 0);
        const int foreign = cupstest::latestJobId();
        // A real id of another program, two ids that no job has, and a text. The text "1" is not
        // parsed: call() reads it as 0, so it ends like the second value. All four get the same
        // answer, which gives nothing away about whether the foreign job exists.
        for (const QCborValue& id : {QCborValue(foreign), QCborValue(0), QCborValue(-1), QCborValue(QStringLiteral("1"))}) {
            QCOMPARE(describe(call(QStringLiteral("jobState"), args({{"jobId", id}}))), QStringLiteral("JOB_NOT_FOUND: Job not found"));
            QCOMPARE(describe(call(QStringLiteral("cancelJob"), args({{"jobId", id}}))), QStringLiteral("JOB_NOT_FOUND: Job not found"));
        }
        // Still pending, so the refused cancel did not reach the scheduler.
        QCOMPARE(cupstest::jobState(foreign), int(IPP_JSTATE_PENDING));
        // Removed before the queue is enabled again, so the foreign job does not print once the
        // queue runs.
        cupstest::runTool(QStringLiteral("cancel"), {QString::number(foreign)});
        QCOMPARE(cupstest::runTool(QStringLiteral("cupsenable"), {kRawQueue}).exitCode, 0);
    }

    void recentJobsNewestFirst() {
        // With the queue stopped both jobs stay unfinished, which the pending state and the
        // cancels below depend on.
        QCOMPARE(cupstest::runTool(QStringLiteral("cupsdisable"), {kStoppedQueue}).exitCode, 0);
        const auto enable = qScopeGuard([] { cupstest::runTool(QStringLiteral("cupsenable"), {kStoppedQueue}); });
        // Images printed through the older method are this agent's jobs too.
        const int first =
            jobId(call(QStringLiteral("printDocument"), args({{"printerName", kStoppedName},
                                                              {"imageBytes", servicetest::blackPng(8, 8)},
                                                              {"jobName", QStringLiteral("One")}})));
        const int second = jobId(call(QStringLiteral("printBytes"), args({{"printerName", kStoppedName}, {"data", QByteArray("2")}, {"jobName", QStringLiteral("Two")}})));
        // Earlier tests share the same service and job store, so the list would hold their jobs
        // too. The limit of 2 cuts it to the two made here, provided the newest come first.
        const QCborArray recent = call(QStringLiteral("recentJobs"), args({{"limit", 2}})).value().toArray();
        QCOMPARE(recent.size(), 2);
        // The second job was made last and has to be at index 0.
        QCOMPARE(recent.at(0).toMap().value(QStringLiteral("id")).toInteger(), second);
        QCOMPARE(recent.at(1).toMap().value(QStringLiteral("id")).toInteger(), first);
        QCOMPARE(recent.at(1).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("One"));
        QCOMPARE(recent.at(1).toMap().value(QStringLiteral("state")).toString(), QStringLiteral("pending"));
        // Clears the queue before the guard enables it again, so these jobs do not print into
        // later tests. It also shows that a job made by printDocument can be cancelled like any
        // other of the service.
        for (const int id : {first, second}) {
            QCOMPARE(describe(call(QStringLiteral("cancelJob"), args({{"jobId", id}}))), QStringLiteral("success"));
        }
    }

private:
    QTemporaryDir m_home;
};

// Creates a QCoreApplication, which provides the event loop that waitFor() needs without asking
// for a display. QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestDocuments)
#include "tst_documents.moc"
