// The document and job routes through the route table, against a scripted print service:
// what reaches the service, and the status and envelope that come back.
#include "app/api/envelope.h"
#include "app/api/route_table.h"
#include "tst_printer_image_server.h"
#include "tst_printer_support.h"

#include <QCoroTask>
#include <QTest>

using testing::FakeAnswer;
using testing::FakeCall;
using testing::FakeHost;
using testing::FakePrintService;
using testing::ImageServer;

// QtTest runs answers() and originGoesWithTheJob() once for each row that the slot of the same
// name ending in _data adds. Both build a new fake service and host per row, so the recorded calls
// of one row cannot leak into the next.
class TestDocumentRoutes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void originGoesWithTheJob_data();
    void originGoesWithTheJob();
};

namespace {

// Only the opening bytes look like a PDF; the rest is filler. That is enough for the routes, which
// tell kinds apart by content, but no row can rely on the document having real pages.
const QByteArray kPdf = QByteArrayLiteral("%PDF-1.7 fake");

// Base64 output is pure ASCII, so the Latin-1 conversion loses nothing. It also holds no percent
// sign, so text put into a template by one arg() call cannot be taken for a place marker by the
// next.
QString b64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// Holds fewer members than the job envelope the rows expect: message, documents and pages come
// back as null and pagesCompleted as 0 without being set here, so those rows also check what the
// route fills in. The reasons are the same for a pending and a canceled job.
QCborMap jobMap(qint64 id, const QString& state) {
    QCborMap map;
    map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("name"), QStringLiteral("Labels"));
    map.insert(QStringLiteral("printer"), QStringLiteral("Label Printer"));
    map.insert(QStringLiteral("cupsName"), QStringLiteral("Label_4x6"));
    map.insert(QStringLiteral("state"), state);
    map.insert(QStringLiteral("reasons"), QCborArray{QStringLiteral("job-canceled-by-user")});
    map.insert(QStringLiteral("createdAt"), QStringLiteral("2026-12-16T09:00:00Z"));
    // An explicit null stands for a job that has not completed, and the expected envelope shows it
    // as null.
    map.insert(QStringLiteral("completedAt"), QCborValue(QCborValue::Null));
    return map;
}

// Sets the answers before a request is made. Failures are picked by the arguments alone, so a row
// chooses its outcome by what it sends: printer "Nowhere", pages "9", or job id 8, 9 or 10.
// Anything else succeeds. There is no handler for printBatch here.
void script(FakePrintService& channel) {
    const auto printed = [](const FakeCall& call) {
        const QCborMap arguments = call.arguments.toMap();
        if (arguments.value(QStringLiteral("printerName")).toString() == QLatin1String("Nowhere")) {
            return FakeAnswer::failure(printing::ErrorCode::PrinterNotFound,
                                       QStringLiteral("Printer 'Nowhere' not found"));
        }
        // Calls that carry no pages, such as printBytes and printText, read as an empty string
        // here and pass on to success.
        if (arguments.value(QStringLiteral("pages")).toString() == QLatin1String("9")) {
            return FakeAnswer::failure(printing::ErrorCode::PdfInvalid,
                                       QStringLiteral("Page range \"9\" is outside the document's 3 pages"));
        }
        QCborMap map;
        // The name is echoed from the call and not fixed, so a row that sends no jobName shows in
        // its answer which default the route put in.
        map.insert(QStringLiteral("jobName"), arguments.value(QStringLiteral("jobName")));
        map.insert(QStringLiteral("jobId"), 42);
        return FakeAnswer::success(map);
    };
    channel.answer(QStringLiteral("printPdf"), printed);
    channel.answer(QStringLiteral("printBytes"), printed);
    channel.answer(QStringLiteral("printText"), printed);
    // One handler serves both methods; call.method decides only the state of a successful answer.
    // The three failing ids differ in error code because the rows expect a different status for
    // them: 404 for id 8, 409 for id 9 and 200 with an error envelope for id 10.
    const auto job = [](const FakeCall& call) {
        const qint64 id = call.arguments.toMap().value(QStringLiteral("jobId")).toInteger();
        if (id == 8) {
            return FakeAnswer::failure(printing::ErrorCode::JobNotFound, QStringLiteral("Job not found"));
        }
        if (id == 9) {
            return FakeAnswer::failure(printing::ErrorCode::JobFinished,
                                       QStringLiteral("Job 9 has already finished"));
        }
        if (id == 10) {
            return FakeAnswer::failure(printing::ErrorCode::JobStateFailed,
                                       QStringLiteral("Could not read the job's state: No route to host"));
        }
        return FakeAnswer::success(jobMap(id, call.method == QLatin1String("cancelJob")
                                                  ? QStringLiteral("canceled")
                                                  : QStringLiteral("pending")));
    };
    channel.answer(QStringLiteral("jobState"), job);
    channel.answer(QStringLiteral("cancelJob"), job);
}

// Turns a call into one line such as: jobState {"jobId":7}. The comparison is textual, so the
// order of members matters, as does 100.0 against 100; byte strings show up as Base64.
QString describe(const FakeCall& call) {
    return call.method + QLatin1Char(' ') + QString::fromStdString(app::cborToJson(call.arguments).dump());
}

} // namespace

// Rows fall into two groups. Where the route itself rejects the request, the status is 400 or 404
// and the call column is empty; where the service was asked, the call column holds the exact
// arguments, even if the service then refused.
void TestDocumentRoutes::answers_data() {
    // The order of the columns has to match the order in which row() and the addRow() loop stream
    // their values, and the types must match exactly, since QtTest checks each value against its
    // column.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target"); // "@" stands for the image server's origin
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("call"); // what reached the native side; empty for nothing

    // The typed parameters turn plain literals into the QByteArray and QString the columns need;
    // streaming a bare literal would not match the column type. An empty {} for the body becomes
    // an empty QString.
    auto row = [](const char* name, const QByteArray& method, const QByteArray& target, const QString& body,
                  int status, const QString& answer, const QString& call) {
        QTest::newRow(name) << method << target << body << status << answer << call;
    };
    const QString pdf = b64(kPdf);
    const QString printed = QStringLiteral(R"({"status":"success","jobName":"%1","jobId":42})");
    // The message goes in as JSON source, so rows whose message contains quotes pass them already
    // escaped, as raw strings with a backslash before the quote.
    const QString error = QStringLiteral(R"({"status":"error","message":"%1"})");

    // Shows the renaming between the two sides: printer becomes printerName and pdf becomes
    // pdfBytes. The whole number 100 arrives as 100.0 because sizes travel as floating point,
    // while copies stays an integer.
    row("pdf, every member", "POST", "/v1/print/pdf",
        QStringLiteral(R"({"pdf":"%1","printer":"Label","copies":2,"jobName":"Labels","width":100,"height":150.5,"pages":"1-2,3"})")
            .arg(pdf),
        200, printed.arg("Labels"),
        QStringLiteral(R"(printPdf {"printerName":"Label","pdfBytes":"%1","width":100.0,"height":150.5,"pages":"1-2,3","copies":2,"jobName":"Labels"})")
            .arg(pdf));
    // Members the caller leaves out are treated in two ways: width, height and pages are absent
    // from the call, while printer becomes an empty string, copies becomes 1 and the job name gets
    // its default.
    row("pdf, defaults keep the pages' own size", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":"%1"})").arg(pdf),
        200, printed.arg("Vornik API Job"),
        QStringLiteral(R"(printPdf {"printerName":"","pdfBytes":"%1","copies":1,"jobName":"Vornik API Job"})").arg(pdf));
    // A refusal by the service comes back with status 200 and an error envelope, unlike the 400
    // rows below, which fail before any call is made.
    row("pdf, the document refused", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":"%1","pages":"9"})").arg(pdf),
        200, error.arg(R"(Page range \"9\" is outside the document's 3 pages)"),
        QStringLiteral(R"(printPdf {"printerName":"","pdfBytes":"%1","pages":"9","copies":1,"jobName":"Vornik API Job"})").arg(pdf));
    row("pdf, unknown printer", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":"%1","printer":"Nowhere"})").arg(pdf),
        200, error.arg("Printer 'Nowhere' not found"),
        QStringLiteral(R"(printPdf {"printerName":"Nowhere","pdfBytes":"%1","copies":1,"jobName":"Vornik API Job"})").arg(pdf));
    row("pdf, none", "POST", "/v1/print/pdf", QStringLiteral(R"({"printer":"Label"})"), 400, error.arg("Missing pdf data"), "");
    row("pdf, empty", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":""})"), 400, error.arg("Missing pdf data"), "");
    // The space counts as a character: eight Base64 characters plus one space give the length 9 in
    // the message. Whitespace is therefore not skipped.
    row("pdf, bad Base64", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":"JVBER i0x"})"), 400,
        error.arg("Invalid Base64 text: length 9 is not a multiple of 4"), "");
    row("pdf, of the wrong kind", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":5})"), 400,
        error.arg(R"(Invalid value for \"pdf\": expected a string, got a JSON number)"), "");
    // Half a paper size is an error and is not completed from a default; the text and batch routes
    // below give the same message.
    row("pdf, width alone", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":"%1","width":100})").arg(pdf), 400,
        error.arg("Give both width and height, or neither"), "");
    row("pdf, zero height", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":"%1","width":100,"height":0})").arg(pdf),
        400, error.arg("Paper size must be positive"), "");
    row("pdf, no copies", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":"%1","copies":0})").arg(pdf), 400,
        error.arg("Copies must be at least 1"), "");
    row("pdf, pages as a number", "POST", "/v1/print/pdf", QStringLiteral(R"({"pdf":"%1","pages":2})").arg(pdf), 400,
        error.arg(R"(Invalid value for \"pages\": expected a string, got a JSON number)"), "");
    row("pdf, body not an object", "POST", "/v1/print/pdf", QStringLiteral(R"(["x"])"), 400,
        error.arg("Expected a JSON object as the request body, got a JSON array"), "");
    // The document is otherwise acceptable and the nesting sits in a member the route does not
    // use, so the limit must hold for the whole body. At 200000 levels, a parser or destructor
    // that recursed once per level could run out of stack, so the depth has to be refused early.
    const QString deep = QString(200000, '[') + QString(200000, ']');
    const QString tooDeep = error.arg("The request body is nested too deeply (more than 64 levels)");
    row("pdf, nested 200000 deep", "POST", "/v1/print/pdf",
        QStringLiteral(R"({"pdf":"%1","x":%2})").arg(pdf, deep), 400, tooDeep, "");
    row("bytes, nested 200000 deep", "POST", "/v1/print/bytes",
        QStringLiteral(R"({"data":"QQ==","x":%1})").arg(deep), 400, tooDeep, "");

    // Holds a zero byte and a byte that is not valid UTF-8, to show that raw data passes through
    // unchanged. QByteArrayLiteral takes its length from the literal; a QByteArray built from a
    // plain char pointer would stop at the zero.
    const QByteArray zpl = QByteArrayLiteral("^XA^FO50,50^FDHi\x00\xff^FS^XZ");
    row("bytes", "POST", "/v1/print/bytes",
        QStringLiteral(R"({"data":"%1","printer":"Label","copies":3,"jobName":"ZPL"})").arg(b64(zpl)), 200,
        printed.arg("ZPL"),
        QStringLiteral(R"(printBytes {"printerName":"Label","data":"%1","copies":3,"jobName":"ZPL"})").arg(b64(zpl)));
    row("bytes, none", "POST", "/v1/print/bytes", QStringLiteral(R"({"printer":"Label"})"), 400, error.arg("Missing data"), "");
    row("bytes, empty", "POST", "/v1/print/bytes", QStringLiteral(R"({"data":""})"), 400, error.arg("Missing data"), "");
    row("bytes, unknown printer", "POST", "/v1/print/bytes", QStringLiteral(R"({"data":"QQ==","printer":"Nowhere"})"),
        200, error.arg("Printer 'Nowhere' not found"),
        QStringLiteral(R"(printBytes {"printerName":"Nowhere","data":"QQ==","copies":1,"jobName":"Vornik API Job"})"));

    // The text reaches the service as the caller wrote it: escapes read, non-ASCII kept.
    row("text, every member", "POST", "/v1/print/text",
        QStringLiteral(
            R"({"text":"Pick list\n3 \u00d7 Bürste\t\"A\"","printer":"Office","width":210,"height":297,"copies":2,"jobName":"List"})"),
        200, printed.arg("List"),
        QStringLiteral(
            R"(printText {"printerName":"Office","text":"Pick list\n3 × Bürste\t\"A\"","width":210.0,"height":297.0,"copies":2,"jobName":"List"})"));
    // With no size given, width and height are left out of the call entirely, and nothing is sent
    // as zero.
    row("text, defaults: the queue's paper", "POST", "/v1/print/text", QStringLiteral(R"({"text":"Hello"})"),
        200, printed.arg("Vornik API Job"),
        R"(printText {"printerName":"","text":"Hello","copies":1,"jobName":"Vornik API Job"})");
    row("text, unknown printer", "POST", "/v1/print/text",
        QStringLiteral(R"({"text":"Hi","printer":"Nowhere"})"), 200, error.arg("Printer 'Nowhere' not found"),
        R"(printText {"printerName":"Nowhere","text":"Hi","copies":1,"jobName":"Vornik API Job"})");
    row("text, none", "POST", "/v1/print/text", QStringLiteral(R"({"printer":"Office"})"), 400,
        error.arg("Missing text"), "");
    row("text, empty", "POST", "/v1/print/text", QStringLiteral(R"({"text":"","printer":"Office"})"), 400,
        error.arg("Missing text"), "");
    row("text, of the wrong kind", "POST", "/v1/print/text", QStringLiteral(R"({"text":["a"]})"), 400,
        error.arg(R"(Invalid value for \"text\": expected a string, got a JSON array)"), "");
    row("text, height alone", "POST", "/v1/print/text", QStringLiteral(R"({"text":"a","height":100})"), 400,
        error.arg("Give both width and height, or neither"), "");
    row("text, no copies", "POST", "/v1/print/text", QStringLiteral(R"({"text":"a","copies":0})"), 400,
        error.arg("Copies must be at least 1"), "");

    // A batch: every document read and checked before anything reaches the service, its faults
    // named by index; raw bytes and the rest never in one job.
    const QByteArray png = QByteArrayLiteral("\x89PNG\r\n\x1a\n-label-");
    const QByteArray jpeg = QByteArrayLiteral("\xff\xd8\xff\xe0-photo-");
    // script() sets nothing for printBatch, so job 78 and the 5 pages must match what the fake
    // service answers by itself. Only the name and the number of documents vary: arg() fills the
    // lowest marker first, so the name has to be given before the count.
    const QString batchDone =
        QStringLiteral(R"({"status":"success","jobName":"%1","jobId":78,"documents":%2,"pages":5})");
    // Batch copies (2) and document copies (3) are passed on separately and not multiplied. A
    // document without its own paper carries no width or height instead of inheriting the batch's,
    // and the unknown member x is dropped without an error.
    row("batch, images, a PDF and their papers", "POST", "/v1/print/batch",
        QStringLiteral(
            R"({"printer":"Office","width":100,"height":150,"copies":2,"jobName":"Pick","documents":[)"
            R"({"kind":"image","image":"%1"},{"kind":"pdf","pdf":"%2","pages":"2,1","width":210,"height":297,"copies":3},)"
            R"({"kind":"image","image":"%3","x":{"y":[1]}}]})")
            .arg(b64(png), pdf, b64(jpeg)),
        200, batchDone.arg("Pick").arg(3),
        QStringLiteral(
            R"(printBatch {"printerName":"Office","width":100.0,"height":150.0,"copies":2,"jobName":"Pick","documents":[)"
            R"({"kind":"image","content":"%1","copies":1},{"kind":"pdf","content":"%2","width":210.0,"height":297.0,"pages":"2,1","copies":3},)"
            R"({"kind":"image","content":"%3","copies":1}]})")
            .arg(b64(png), pdf, b64(jpeg)));
    // The two formats differ only in case and still count as one language, yet both reach the
    // service spelled as the caller wrote them.
    row("batch, raw bytes of one language", "POST", "/v1/print/batch",
        QStringLiteral(
            R"({"documents":[{"kind":"bytes","data":"XlhB","format":"zpl"},{"kind":"bytes","data":"Xlha","format":"ZPL","copies":2}]})"),
        200, batchDone.arg("Vornik API Job").arg(2),
        R"(printBatch {"printerName":"","copies":1,"jobName":"Vornik API Job","documents":[{"kind":"bytes","content":"XlhB","format":"zpl","copies":1},{"kind":"bytes","content":"Xlha","format":"ZPL","copies":2}]})");
    // Texts keep their own member name, text, in the call, whereas images, PDFs and raw bytes are
    // all passed as content.
    row("batch, texts", "POST", "/v1/print/batch",
        QStringLiteral(
            R"({"documents":[{"kind":"text","text":"Erste\nSeite"},{"kind":"text","text":"Zw\u00f6lf"}]})"),
        200, batchDone.arg("Vornik API Job").arg(2),
        QStringLiteral(
            R"(printBatch {"printerName":"","copies":1,"jobName":"Vornik API Job","documents":[{"kind":"text","text":"Erste\nSeite","copies":1},{"kind":"text","text":"Zwölf","copies":1}]})"));
    // Takes the inside of the documents array, so several documents are joined by commas and an
    // empty string gives an empty array.
    const auto batchOf = [](const QString& documents) {
        return QStringLiteral(R"({"printer":"Office","documents":[%1]})").arg(documents);
    };
    // A valid first document. Rows that put it ahead of a faulty one expect documents[1] in the
    // message, which shows that indexes count from 0 and that one good document does not let part
    // of the batch through.
    const QString image = QStringLiteral(R"({"kind":"image","image":"%1"})").arg(b64(png));
    // The content is valid Base64 but holds PDF bytes, so the stated kind is checked against the
    // decoded bytes; the next row does the reverse.
    row("batch, an image that is none", "POST", "/v1/print/batch",
        batchOf(image + QStringLiteral(R"(,{"kind":"image","image":"%1"})").arg(pdf)), 400,
        error.arg("documents[1]: the image is not a PNG or JPEG"), "");
    row("batch, a PDF that is none", "POST", "/v1/print/batch",
        batchOf(QStringLiteral(R"({"kind":"pdf","pdf":"%1"})").arg(b64(png))), 400,
        error.arg("documents[0]: the document is not a PDF"), "");
    row("batch, unknown kind", "POST", "/v1/print/batch", batchOf(R"({"kind":"svg","svg":"PHN2Zz4="})"), 400,
        error.arg(R"(documents[0]: unknown kind \"svg\": use image, pdf, bytes or text)"), "");
    row("batch, no kind", "POST", "/v1/print/batch", batchOf(R"({"image":"QQ=="})"), 400,
        error.arg("documents[0]: missing kind (image, pdf, bytes or text)"), "");
    // The member that holds the content depends on the kind, so data is not accepted in place of
    // pdf, even though it is right for bytes.
    row("batch, content missing", "POST", "/v1/print/batch",
        batchOf(image + R"(,{"kind":"pdf","data":"QQ=="})"), 400, error.arg("documents[1]: missing pdf"), "");
    row("batch, bad Base64", "POST", "/v1/print/batch", batchOf(image + R"(,{"kind":"bytes","data":"QQ="})"),
        400, error.arg("documents[1]: Invalid Base64 text: length 3 is not a multiple of 4"), "");
    row("batch, a member of the wrong kind", "POST", "/v1/print/batch",
        batchOf(image + R"(,{"kind":"text","text":"a","copies":"2"})"), 400,
        error.arg(R"(documents[1]: Invalid value for \"copies\": expected an integer, got a JSON string)"),
        "");
    row("batch, a document that is no object", "POST", "/v1/print/batch", batchOf(image + R"(,"x")"), 400,
        error.arg("documents[1]: expected a JSON object, got a JSON string"), "");
    // This row and the next cover both orders of the mix, since the message names the later
    // document first and compares it with documents[0].
    row("batch, raw after an image", "POST", "/v1/print/batch",
        batchOf(image + R"(,{"kind":"bytes","data":"QQ=="})"), 400,
        error.arg("documents[1]: raw bytes cannot share a job with the image of documents[0]: send them as a "
                  "batch of their own"),
        "");
    row("batch, text after raw", "POST", "/v1/print/batch",
        batchOf(R"({"kind":"bytes","data":"QQ=="},{"kind":"text","text":"a"})"), 400,
        error.arg("documents[1]: the text cannot share a job with the raw bytes of documents[0]: send them "
                  "as a batch of their own"),
        "");
    row("batch, two printer languages", "POST", "/v1/print/batch",
        batchOf(
            R"({"kind":"bytes","data":"QQ==","format":"zpl"},{"kind":"bytes","data":"QQ==","format":"epl"})"),
        400, error.arg(R"(documents[1]: its printer language \"epl\" differs from \"zpl\" of documents[0])"),
        "");
    row("batch, a text on its own paper", "POST", "/v1/print/batch",
        batchOf(R"({"kind":"text","text":"a","width":100,"height":150})"), 400,
        error.arg("documents[0]: a text is set on the batch's paper: give its size as the batch's width and "
                  "height"),
        "");
    row("batch, pages on an image", "POST", "/v1/print/batch",
        batchOf(QStringLiteral(R"({"kind":"image","image":"%1","pages":"1"})").arg(b64(png))), 400,
        error.arg("documents[0]: only a PDF has pages to choose"), "");
    row("batch, a document's paper one-sided", "POST", "/v1/print/batch",
        batchOf(QStringLiteral(R"({"kind":"image","image":"%1","width":50})").arg(b64(png))), 400,
        error.arg("documents[0]: Give both width and height, or neither"), "");
    // The range gives 6000 pages and two copies make 12000, above the limit of 10000. The sample
    // PDF has no pages to count, so the total has to come from the requested range.
    row("batch, more pages than allowed", "POST", "/v1/print/batch",
        batchOf(image + QStringLiteral(R"(,{"kind":"pdf","pdf":"%1","pages":"1-6000","copies":2})").arg(pdf)),
        400, error.arg("The batch gives more than 10000 pages, counting copies (documents[1] and after)"),
        "");
    row("batch, no documents", "POST", "/v1/print/batch", QStringLiteral(R"({"printer":"Office"})"), 400,
        error.arg("Missing documents"), "");
    row("batch, an empty list", "POST", "/v1/print/batch", batchOf(""), 400, error.arg("Missing documents"),
        "");
    row("batch, documents not a list", "POST", "/v1/print/batch",
        QStringLiteral(R"({"documents":{"kind":"text"}})"), 400,
        error.arg(R"(Invalid value for \"documents\": expected an array, got a JSON object)"), "");
    // One more than the 500 allowed, with tiny texts so that the count is the only thing wrong.
    QStringList many;
    for (int i = 0; i < 501; ++i) {
        many << QStringLiteral(R"({"kind":"text","text":"%1"})").arg(i);
    }
    row("batch, 501 documents", "POST", "/v1/print/batch", batchOf(many.join(u',')), 400,
        error.arg("A batch holds at most 500 documents, not 501"), "");

    // The id marker stands without quotes because the id is a JSON number, while the state is
    // quoted. Rows fill both markers in a single arg() call.
    const QString job = QStringLiteral(
        R"({"status":"success","job":{"id":%1,"name":"Labels","printer":"Label Printer","cupsName":"Label_4x6",)"
        R"("state":"%2","reasons":["job-canceled-by-user"],"createdAt":"2026-12-16T09:00:00Z","completedAt":null,"message":null,"documents":null,"pages":null,"pagesCompleted":0}})");
    row("job", "GET", "/v1/jobs/7", {}, 200, job.arg("7", "pending"), R"(jobState {"jobId":7})");
    row("job, not ours", "GET", "/v1/jobs/8", {}, 404, error.arg("Job not found"), R"(jobState {"jobId":8})");
    // A job whose state cannot be read is reported as 200 with an error envelope, apart from the
    // 404 for an unknown job, so a caller can tell the two cases by status.
    row("job, print system down", "GET", "/v1/jobs/10", {}, 200,
        error.arg("Could not read the job's state: No route to host"), R"(jobState {"jobId":10})");
    row("cancel", "DELETE", "/v1/jobs/7", {}, 200, job.arg("7", "canceled"), R"(cancelJob {"jobId":7})");
    row("cancel, finished", "DELETE", "/v1/jobs/9", {}, 409, error.arg("Job 9 has already finished"),
        R"(cancelJob {"jobId":9})");
    row("cancel, not ours", "DELETE", "/v1/jobs/8", {}, 404, error.arg("Job not found"), R"(cancelJob {"jobId":8})");
    // Rejected before the service is asked, hence the empty call: zero, signs, a fraction,
    // letters, 2147483648, which is one above the largest signed 32-bit value, and a number too
    // big even for 64 bits.
    for (const char* id : {"0", "-3", "+7", "7.0", "abc", "2147483648", "99999999999999999999"}) {
        QTest::addRow("job id %s", id) << QByteArray("GET") << QByteArray("/v1/jobs/") + id << QString() << 404
                                       << error.arg("Job not found") << QString();
    }
    row("cancel, id not a number", "DELETE", "/v1/jobs/x", {}, 404, error.arg("Job not found"), "");
    // An empty id or a further path segment does not match the job route at all, so the answer is
    // the plain text of the route table and not the JSON envelope used for a bad id.
    row("jobs, no id", "GET", "/v1/jobs/", {}, 404, "Route not found", "");
    row("jobs, below an id", "GET", "/v1/jobs/7/x", {}, 404, "Route not found", "");

    // The path has no file extension, so the document is known as a PDF by its content. The job
    // name takes the last part of the path, and the sizes from the query string arrive as numbers.
    row("url, a PDF by its bytes", "GET", "/v1/print/url?url=@/img/doc&printer=Label&width=100&height=150", {}, 200,
        printed.arg("Remote Print: doc"),
        QStringLiteral(R"(printPdf {"printerName":"Label","pdfBytes":"%1","width":100.0,"height":150.0,"copies":1,"jobName":"Remote Print: doc"})")
            .arg(pdf));
}

// Sends one row through the real route table and compares the answer, the status and the recorded
// calls. The service is declared before the host that points to it, so it is destroyed after the
// host.
void TestDocumentRoutes::answers() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(QString, call);

    ImageServer server;
    server.image = kPdf;
    FakePrintService channel;
    script(channel);
    FakeHost host(&channel);
    // The origin is known only once the server exists, so it is put in here and not in the data
    // slot. It is percent-encoded because it sits inside a query value; a target without "@" is
    // left as it is.
    target.replace("@", QUrl::toPercentEncoding(server.url(QString())));

    const http::Request request(method, target, {{"content-type", "application/json"}}, body.toUtf8());
    // waitFor() runs an event loop until the coroutine ends, which lets the local image server
    // answer in the meantime. The temporary route table lives until the end of this full
    // expression, so it outlasts the handler's work.
    const http::Response response = QCoro::waitFor(app::routeTable(&host, nullptr).handler()(request));

    // QCOMPARE leaves the function at the first mismatch. Comparing the body before the status
    // means a failing row shows the error message and not just a number.
    QCOMPARE(QString::fromUtf8(response.body), answer);
    QCOMPARE(response.status, status);
    QStringList calls;
    for (const FakeCall& made : channel.calls()) {
        calls << describe(made);
    }
    // Joining gives an empty string when nothing was called, which matches the rows with an empty
    // call column. A second, unexpected call would add a line and fail the comparison.
    QCOMPARE(calls.join(QLatin1Char('\n')), call);
}

// The calling page's Origin reaches the print service with the job (for the job store), in the
// form browsers compare; a header that names no web origin gives none.
void TestDocumentRoutes::originGoesWithTheJob_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("origin"); // empty: no header
    QTest::addColumn<QString>("recorded");  // empty: none
    const QString pdf = QStringLiteral(R"({"printer":"Label","pdf":"%1"})").arg(b64(kPdf));
    const QString bytes = QStringLiteral(R"({"printer":"Label","data":"%1"})").arg(b64("^XA^XZ"));
    const QString text = QStringLiteral(R"({"printer":"Label","text":"Hello"})");
    const QString batch = QStringLiteral(R"({"printer":"Label","documents":[{"kind":"bytes","data":"%1"}]})")
                              .arg(b64("^XA^XZ"));
    QTest::newRow("pdf") << QByteArray("/v1/print/pdf") << pdf << QByteArray("https://shop.example")
                         << QStringLiteral("https://shop.example");
    // Scheme and host are lowered, and :443 is dropped because it is the default port for https.
    // The next row keeps :8080, which is not the default for http.
    QTest::newRow("bytes, default port and capitals")
        << QByteArray("/v1/print/bytes") << bytes << QByteArray("HTTPS://Shop.Example:443")
        << QStringLiteral("https://shop.example");
    QTest::newRow("text, own port") << QByteArray("/v1/print/text") << text
                                    << QByteArray("http://localhost:8080")
                                    << QStringLiteral("http://localhost:8080");
    QTest::newRow("batch") << QByteArray("/v1/print/batch") << batch << QByteArray("https://admin.example")
                           << QStringLiteral("https://admin.example");
    // Browsers send the literal text null for a page with an opaque origin, so it must count as no
    // origin and not be recorded as a name.
    QTest::newRow("sandboxed page") << QByteArray("/v1/print/bytes") << bytes << QByteArray("null")
                                    << QString();
    QTest::newRow("no header") << QByteArray("/v1/print/pdf") << pdf << QByteArray() << QString();
}

void TestDocumentRoutes::originGoesWithTheJob() {
    QFETCH(QByteArray, target);
    QFETCH(QString, body);
    QFETCH(QByteArray, origin);
    QFETCH(QString, recorded);
    FakePrintService channel;
    script(channel);
    FakeHost host(&channel);
    http::Request::HeaderList headers{{"content-type", "application/json"}};
    // An empty column means the header is left out altogether, not sent with an empty value.
    if (!origin.isEmpty()) {
        headers.append({"origin", origin});
    }
    const http::Request request("POST", target, headers, body.toUtf8());
    const http::Response response = QCoro::waitFor(app::routeTable(&host, nullptr).handler()(request));
    QCOMPARE(response.status, 200);
    // Has to come before front(), which needs at least one call; on a mismatch QCOMPARE returns
    // from the function here.
    QCOMPARE(channel.calls().size(), std::size_t(1));
    const QCborMap arguments = channel.calls().front().arguments.toMap();
    QCOMPARE(arguments.value(QStringLiteral("origin")).toString(), recorded);
    // A missing member and an empty one both read as an empty string above, so this check makes
    // sure that the member is left out when there is no origin.
    QCOMPARE(arguments.contains(QStringLiteral("origin")), !recorded.isEmpty());
}

// Starts a QCoreApplication, which supplies the event handling waitFor() needs without requiring a
// display. The moc output is included after it because the Q_OBJECT class is declared in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestDocumentRoutes)
#include "tst_document_routes.moc"
