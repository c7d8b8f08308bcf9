/*
 * Calls four request handlers (printer list, paper sizes, raw print, print from a URL) directly,
 * with no HTTP server in between, and checks what each one answers and what it asks of the print
 * service. Each table row names a route, a request and how the fake service behaves, then gives
 * the expected status, body and native call. For each row the test body builds fresh fakes,
 * scripts them, runs the handler to its end and compares. Bodies and calls are compared as text,
 * so member order, spacing and the difference between 1 and 1.0 all count.
 */
#include "http/handler.h"
#include "app/api/envelope.h"
#include "app/api/routes/print.h"
#include "app/api/routes/printers.h"
#include "tst_printer_support.h"

#include <QCoroTask>
#include <QTest>

using testing::FakeAnswer;
using testing::FakeCall;
using testing::FakeHost;
using testing::FakePrintService;
using testing::ImageServer;

// Qt Test pairs the two slots by name: answers_data() fills the table, then answers() runs once
// for each row. The names must stay in step, or answers() would run without data.
class TestPrintRoutes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
};

namespace {

// Base64 of a tiny PNG header; the routes never look inside the bytes.
const QByteArray kPng = QByteArrayLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB");

// Members keep the order given here, since QCborMap appends new keys at the end. The expected
// answers list them in the same order, so reordering an entry breaks the text comparison.
QCborMap mapOf(std::initializer_list<std::pair<QString, QCborValue>> entries) {
    QCborMap map;
    for (const auto& [key, value] : entries) {
        map.insert(key, value);
    }
    return map;
}

/// How the fake native side answers.
void script(FakePrintService& channel, const QString& mode) {
    // Only "errors" changes the script. Any other mode, "no service" included, gets the successful
    // answers below; for "no service" they go unused because the host is given no channel.
    if (mode == QLatin1String("errors")) {
        channel.fail(QStringLiteral("printerlist"), printing::ErrorCode::SchedulerUnavailable,
                     QStringLiteral("CUPS scheduler unavailable"));
        channel.fail(
            QStringLiteral("getPaperSizes"), printing::ErrorCode::ServiceBusy,
            QStringLiteral("The print service is busy: this call waited too long and was not started"));
        channel.fail(QStringLiteral("printDocument"), printing::ErrorCode::PrinterNotFound,
                     QStringLiteral("Printer 'Nowhere' not found"));
        // The early return keeps the successful answers from being set over the failures. Neither
        // path scripts a successful printDocument, so the jobId 77 in the expected answers is the
        // fake's own reply.
        return;
    }
    QCborArray printers;
    printers.append(mapOf({{"name", QStringLiteral("Büro Drucker")},
                           {"isDefault", false},
                           {"cupsName", QStringLiteral("Buero")},
                           {"type", QStringLiteral("Generic PostScript Printer")},
                           {"paperWidth", 215.9},
                           {"paperHeight", 279.4},
                           {"paperSizes", QCborArray{QStringLiteral("Letter"), QStringLiteral("A4")}}}));
    // Has only three members, while the entry above has seven. The expected list shows both
    // unchanged, so the route must not fill in absent members.
    printers.append(mapOf({{"name", QStringLiteral("Twin")}, {"isDefault", true}, {"cupsName", "Twin_A"}}));
    channel.answer(QStringLiteral("printerlist"), FakeAnswer::success(printers));
    // A function instead of a fixed answer, because the reply depends on the printer asked for:
    // "Unknown" gets an empty list, which is still a success and not an error.
    channel.answer(QStringLiteral("getPaperSizes"), [](const FakeCall& call) {
        QCborArray sizes;
        if (call.arguments.toMap().value(QStringLiteral("printerName")).toString() !=
            QLatin1String("Unknown")) {
            sizes.append(mapOf({{"name", QStringLiteral("A4")}, {"width", 210.0}, {"height", 297.0}}));
            // A size of zero must reach the client as 0.0, neither dropped nor turned into an
            // integer.
            sizes.append(mapOf({{"name", QStringLiteral("w81h252")}, {"width", 0.0}, {"height", 0.0}}));
        }
        return FakeAnswer::success(sizes);
    });
}

/// One call as the native side received it, kinds visible: 100.0 is a real, 100 an integer;
/// byte buffers show as Base64.
QString describe(const FakeCall& call) {
    // A call without arguments is described by its method name alone, with no trailing space, as
    // in "printerlist". With arguments, compact JSON follows after one space.
    QString text = call.method;
    if (call.hasArguments()) {
        text += QLatin1Char(' ') + QString::fromStdString(app::cborToJson(call.arguments).dump());
    }
    return text;
}

} // namespace

void TestPrintRoutes::answers_data() {
    // The names and types here must match the QFETCH lines in answers(), and the order must match
    // the one in which row() streams its values.
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("target"); // "@" stands for the image server's origin
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("native");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("call"); // what reached the native side; empty for nothing

    // The typed parameters turn each literal into the exact type of its column, which Qt Test
    // checks as the values are streamed in.
    auto row = [](const char* name, const char* route, const QByteArray& target, const QByteArray& body,
                  const char* native, int status, const QByteArray& answer, const QString& call) {
        QTest::newRow(name) << QString::fromLatin1(route) << target << body << QString::fromLatin1(native)
                            << status << answer << call;
    };
    const QByteArray printers =
        R"([{"name":"Büro Drucker","isDefault":false,"cupsName":"Buero","type":"Generic PostScript Printer",)"
        R"("paperWidth":215.9,"paperHeight":279.4,"paperSizes":["Letter","A4"]},)"
        R"({"name":"Twin","isDefault":true,"cupsName":"Twin_A"}])";
    // Numbers are filled in as text so that their kind shows: width and height need a decimal
    // point ("100.0"), copies must have none ("2").
    const QString print = QStringLiteral(R"(printDocument {"printerName":"%1","imageBytes":"%2","width":%3,)"
                                         R"("height":%4,"copies":%5,"jobName":"%6"})");
    // The values the raw route fills in when the body gives only an image and a printer: 101.6 by
    // 152.4, one copy and a fixed job name.
    const QString defaultPrint = print.arg("", kPng, "101.6", "152.4", "1", "Vornik API Job");
    const QByteArray success = R"({"status":"success","jobName":"Vornik API Job","jobId":77})";
    const QByteArray missingRaw = R"({"status":"error","message":"Missing image (base64) or printer"})";

    row("printers", "printers", "/v1/printers", {}, "", 200,
        R"({"status":"success","printers":)" + printers + "}", "printerlist");
    row("printers, query ignored", "printers", "/v1/printers?printer=x", {}, "", 200,
        R"({"status":"success","printers":)" + printers + "}", "printerlist");
    // A native failure here becomes a 503 with the service's own message. The print routes differ:
    // they report a native failure with status 200 and an error body.
    row("printers, scheduler away", "printers", "/v1/printers", {}, "errors", 503,
        R"({"status":"error","message":"CUPS scheduler unavailable"})", "printerlist");
    // The host has no channel, so the route must answer by itself, and the empty last column
    // checks that no call was made.
    row("printers, no print service", "printers", "/v1/printers", {}, "no service", 503,
        R"({"status":"error","message":"The agent is shutting down"})", "");

    // The query value is percent-decoded as UTF-8 and "+" becomes a space: B%C3%BCro+Drucker
    // reaches the service as "Büro Drucker".
    row("sizes", "sizes", "/v1/printers/paper-sizes?printer=B%C3%BCro+Drucker", {}, "", 200,
        R"({"status":"success","printer":"Büro Drucker","paperSizes":[{"name":"A4","width":210.0,"height":297.0},)"
        R"({"name":"w81h252","width":0.0,"height":0.0}]})",
        R"(getPaperSizes {"printerName":"Büro Drucker"})");
    row("sizes, unknown queue", "sizes", "/v1/printers/paper-sizes?printer=Unknown", {}, "", 200,
        R"({"status":"success","printer":"Unknown","paperSizes":[]})",
        R"(getPaperSizes {"printerName":"Unknown"})");
    // For this route an empty printer counts as missing. The print routes accept an empty name and
    // pass it on.
    row("sizes, empty printer", "sizes", "/v1/printers/paper-sizes?printer=", {}, "", 400,
        R"({"status":"error","message":"Missing printer query parameter"})", "");
    row("sizes, no printer", "sizes", "/v1/printers/paper-sizes", {}, "", 400,
        R"({"status":"error","message":"Missing printer query parameter"})", "");
    row("sizes, service busy", "sizes", "/v1/printers/paper-sizes?printer=X", {}, "errors", 503,
        R"({"status":"error","message":"The print service is busy: this call waited too long and was not started"})",
        R"(getPaperSizes {"printerName":"X"})");

    row("raw, defaults", "raw", "/v1/print/raw", R"({"image":")" + kPng + R"(","printer":""})", "", 200,
        success, defaultPrint);
    // Keys may come in any order and an unknown one is ignored. The integer width 100 is passed on
    // as the real 100.0, while copies stays an integer.
    row("raw, every key", "raw", "/v1/print/raw",
        R"({"jobName":"Büro 7","copies":2,"height":50.8,"width":100,"printer":"Label","image":")" + kPng +
            R"(","extra":[1]})",
        "", 200, R"({"status":"success","jobName":"Büro 7","jobId":77})",
        print.arg("Label", kPng, "100.0", "50.8", "2", "Büro 7"));
    row("raw, nulls count as absent", "raw", "/v1/print/raw",
        R"({"image":")" + kPng + R"(","printer":"","width":null,"height":null,"copies":null,"jobName":null})",
        "", 200, success, defaultPrint);
    // Sizes and copies are checked for kind but not for sign: 0, -5.5 and -1 go to the service as
    // given.
    row("raw, zero and negative sizes pass", "raw", "/v1/print/raw",
        R"({"image":")" + kPng + R"(","printer":"","width":0,"height":-5.5,"copies":-1})", "", 200, success,
        print.arg("", kPng, "0.0", "-5.5", "-1", "Vornik API Job"));
    // An empty string is a present image, decoded to zero bytes, so this is not the "Missing
    // image" case.
    row("raw, empty image", "raw", "/v1/print/raw", R"({"image":"","printer":"Office"})", "", 200, success,
        print.arg("Office", "", "101.6", "152.4", "1", "Vornik API Job"));
    // "-" and "_" stand for the same values as "+" and "/", so the bytes received show as "+/+/"
    // in the standard alphabet.
    row("raw, url-safe alphabet", "raw", "/v1/print/raw", R"({"image":"-_-_","printer":""})", "", 200,
        success, print.arg("", "+/+/", "101.6", "152.4", "1", "Vornik API Job"));
    // The service was reached and refused the job: status 200, with the failure told only in the
    // body. Clients must read "status" there, not just the HTTP code.
    row("raw, native error", "raw", "/v1/print/raw", R"({"image":")" + kPng + R"(","printer":"Nowhere"})",
        "errors", 200, R"({"status":"error","message":"Printer 'Nowhere' not found"})",
        print.arg("Nowhere", kPng, "101.6", "152.4", "1", "Vornik API Job"));
    row("raw, no print service", "raw", "/v1/print/raw", R"({"image":")" + kPng + R"(","printer":""})",
        "no service", 503, R"({"status":"error","message":"The agent is shutting down"})", "");

    row("raw, one padding character", "raw", "/v1/print/raw", R"({"image":"YWI=","printer":""})", "", 200,
        success, print.arg("", "YWI=", "101.6", "152.4", "1", "Vornik API Job"));
    row("raw, two padding characters", "raw", "/v1/print/raw", R"({"image":"YQ==","printer":""})", "", 200,
        success, print.arg("", "YQ==", "101.6", "152.4", "1", "Vornik API Job"));
    // The route name only changes the charset in the content type; the body holds the single byte
    // 0xFC for "ü", which must be converted before the JSON is read.
    row("raw, body in Latin-1", "raw latin-1", "/v1/print/raw", "{\"image\":\"\",\"printer\":\"B\xfcro\"}",
        "", 200, success, print.arg("Büro", "", "101.6", "152.4", "1", "Vornik API Job"));
    // The same bytes without the Latin-1 charset are invalid UTF-8. Column 25 is the 0xFC byte:
    // the opening quote of the value is at 23 and "B" at 24.
    row("raw, body not UTF-8", "raw", "/v1/print/raw", "{\"image\":\"\",\"printer\":\"B\xfcro\"}", "", 400,
        R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 25)"})x", "");

    row("raw, no printer", "raw", "/v1/print/raw", R"({"image":")" + kPng + R"("})", "", 400, missingRaw, "");
    // For a required member, null is the same as absent and gives an error, where an optional one
    // would take its default.
    row("raw, null printer", "raw", "/v1/print/raw", R"({"image":")" + kPng + R"(","printer":null})", "", 400,
        missingRaw, "");
    row("raw, no image", "raw", "/v1/print/raw", R"({"printer":"Label"})", "", 400, missingRaw, "");
    // Presence is checked before the Base64 is decoded, so the client hears of the missing printer
    // first.
    row("raw, no printer beats bad Base64", "raw", "/v1/print/raw", R"({"image":"%%%"})", "", 400, missingRaw,
        "");
    // The kind of the image is checked even before the presence of the printer. Together with the
    // row above this fixes the order: kind, presence, decoding.
    row("raw, image of the wrong kind beats no printer", "raw", "/v1/print/raw", R"({"image":5})", "", 400,
        R"({"status":"error","message":"Invalid value for \"image\": expected a string, got a JSON number"})",
        "");
    row("raw, printer of the wrong kind", "raw", "/v1/print/raw", R"({"image":"","printer":["a"]})", "", 400,
        R"({"status":"error","message":"Invalid value for \"printer\": expected a string, got a JSON array"})",
        "");
    // A real is refused for copies even when it is whole, although an integer is accepted for
    // width.
    row("raw, copies as a real", "raw", "/v1/print/raw", R"({"image":"","printer":"","copies":2.0})", "", 400,
        R"({"status":"error","message":"Invalid value for \"copies\": expected an integer, got a real number"})",
        "");
    row("raw, copies as text", "raw", "/v1/print/raw", R"({"image":"","printer":"","copies":"2"})", "", 400,
        R"({"status":"error","message":"Invalid value for \"copies\": expected an integer, got a JSON string"})",
        "");
    // This is the largest unsigned 64-bit value: it is still read as an integer, but does not fit
    // the signed range, hence its own message instead of a complaint about the kind.
    row("raw, copies out of range", "raw", "/v1/print/raw",
        R"({"image":"","printer":"","copies":18446744073709551615})", "", 400,
        R"({"status":"error","message":"Invalid value for \"copies\": integer out of range"})", "");
    row("raw, width as text", "raw", "/v1/print/raw", R"({"image":"","printer":"","width":"100"})", "", 400,
        R"({"status":"error","message":"Invalid value for \"width\": expected a number, got a JSON string"})",
        "");
    row("raw, job name of the wrong kind", "raw", "/v1/print/raw",
        R"({"image":"","printer":"","jobName":true})", "", 400,
        R"({"status":"error","message":"Invalid value for \"jobName\": expected a string, got a JSON boolean"})",
        "");
    // Bodies of 64 KiB and more are decoded on a worker thread: the same answers, errors included.
    const QByteArray padding = R"(,"extra":")" + QByteArray(70 * 1024, 'x') + '"';
    // The filler alone is 70 * 1024 = 71,680 bytes, above the 65,536 limit. It sits in a member
    // the route ignores, so the expected call is the same as for a small body.
    row("raw, large body decoded off the loop", "raw", "/v1/print/raw",
        R"({"image":")" + kPng + R"(","printer":"")" + padding + "}", "", 200, success, defaultPrint);
    row("raw, large body with bad Base64", "raw", "/v1/print/raw",
        R"({"image":"iVBO Rw0","printer":"")" + padding + "}", "", 400,
        R"({"status":"error","message":"Invalid Base64 text: unexpected character at offset 4"})", "");
    row("raw, padded Base64", "raw", "/v1/print/raw", R"({"image":"d28=","printer":""})", "", 200, success,
        QString(defaultPrint).replace(kPng, "d28="));
    // With one "=", the last two bits of the third character are unused and must be zero. "8" is
    // 60 (111100) and passes in "d28="; "y" is 50 (110010) and fails here.
    row("raw, Base64 with bits set after the last byte", "raw", "/v1/print/raw",
        R"({"image":"d2y=","printer":""})", "", 400,
        R"({"status":"error","message":"Invalid Base64 text: bits after the last byte are not zero"})", "");
    // The JSON escape becomes one line feed, so the text has 4 + 1 + 4 = 9 characters. Length is
    // checked before the characters, so the message is about length.
    row("raw, Base64 with a line break", "raw", "/v1/print/raw", R"({"image":"iVBO\nRw0K","printer":""})", "",
        400, R"({"status":"error","message":"Invalid Base64 text: length 9 is not a multiple of 4"})", "");
    // Eight characters pass the length check, so this time the space itself is reported, at offset
    // 4.
    row("raw, Base64 with a space", "raw", "/v1/print/raw", R"({"image":"iVBO Rw0","printer":""})", "", 400,
        R"({"status":"error","message":"Invalid Base64 text: unexpected character at offset 4"})", "");
    // The prefix has 22 characters and the data 10, 32 in all, so the length passes and the colon
    // at offset 4 is the first fault. A data URL is not unwrapped.
    row("raw, data URL", "raw", "/v1/print/raw",
        R"({"image":"data:image/png;base64,iVBORw0KGg","printer":""})", "", 400,
        R"({"status":"error","message":"Invalid Base64 text: unexpected character at offset 4"})", "");
    row("raw, Base64 without padding", "raw", "/v1/print/raw", R"({"image":"YQ","printer":""})", "", 400,
        R"({"status":"error","message":"Invalid Base64 text: length 2 is not a multiple of 4"})", "");
    row("raw, Base64 padding inside", "raw", "/v1/print/raw", R"({"image":"YQ==YQ==","printer":""})", "", 400,
        R"({"status":"error","message":"Invalid Base64 text: padding at offset 2 before the end"})", "");
    // "n" could begin null, so the fault lies at the second character.
    row("raw, body not JSON", "raw", "/v1/print/raw", "no", "", 400,
        R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 2)"})x", "");
    row("raw, empty body", "raw", "/v1/print/raw", "", "", 400,
        R"({"status":"error","message":"The request body is empty: a JSON object was expected"})", "");
    row("raw, a character that cannot start JSON", "raw", "/v1/print/raw", "\xc3\xbc", "", 400,
        R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 1)"})x", "");
    row("raw, body an array", "raw", "/v1/print/raw", R"([{"image":"","printer":""}])", "", 400,
        R"({"status":"error","message":"Expected a JSON object as the request body, got a JSON array"})", "");
    // The body is read in place; whatever that reader refuses or cannot hold goes to the general
    // JSON reader, so members no route reads are checked as strictly, and every fault is said in
    // the agent's words with where it lies.
    row("raw, bad JSON in a member no route reads", "raw", "/v1/print/raw",
        R"({"image":"","printer":"","extra":[1,]})", "", 400,
        R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 37)"})x", "");
    // The literal begins at column 34, so column 37 is the closing brace found where "e" was due.
    row("raw, broken literal in another member", "raw", "/v1/print/raw",
        R"({"image":"","printer":"","extra":tru})", "", 400,
        R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 37)"})x", "");
    row("raw, text after the object", "raw", "/v1/print/raw", R"({"image":"","printer":""} x)", "", 400,
        R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 27)"})x", "");
    // Column 41 is the closing quote, found where the escape for the second half of the surrogate
    // pair had to begin.
    row("raw, lone surrogate in another member", "raw", "/v1/print/raw",
        R"({"image":"","printer":"","extra":"\ud800"})", "", 400,
        R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 41)"})x", "");
    row("raw, control character in another member", "raw", "/v1/print/raw",
        QByteArray("{\"image\":\"\",\"printer\":\"\",\"extra\":\"a\x01\"}"), "", 400,
        R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 36)"})x", "");
    // The text is valid JSON but exceeds the range of a double, so it gets its own message without
    // a position. The URL route treats the same number as unreadable and takes the default.
    row("raw, number beyond doubles", "raw", "/v1/print/raw", R"({"image":"","printer":"","width":1e999})",
        "", 400, R"({"status":"error","message":"The request body holds a number too large to read"})", "");
    // Only the last value is checked for its kind; otherwise the 5 would be answered with a 400.
    row("raw, the last of a repeated key wins", "raw", "/v1/print/raw",
        R"({"image":5,"printer":"","image":"d28="})", "", 200, success,
        QString(defaultPrint).replace(kPng, "d28="));
    row("raw, escapes in a key and in the Base64", "raw", "/v1/print/raw",
        R"({"\u0069mage":"d2\u0038=","printer":""})", "", 200, success,
        QString(defaultPrint).replace(kPng, "d28="));
    row("raw, integers beyond 64 bits elsewhere", "raw", "/v1/print/raw",
        R"({"image":"d28=","printer":"","extra":[123456789012345678901234567890]})", "", 200, success,
        QString(defaultPrint).replace(kPng, "d28="));
    // Nesting is counted before any reader recurses: 64 levels are read, one more is refused, and a
    // body nested 200,000 deep (once enough to end the agent) is answered like any other.
    const QByteArray tooDeep =
        R"x({"status":"error","message":"The request body is nested too deeply (more than 64 levels)"})x";
    // The body's own object is one level, so 63 arrays inside it make exactly 64.
    row("raw, 64 levels in a member no route reads", "raw", "/v1/print/raw",
        R"({"image":"d28=","printer":"","extra":)" + QByteArray(63, '[') + QByteArray(63, ']') + "}", "", 200,
        success, QString(defaultPrint).replace(kPng, "d28="));
    row("raw, 65 levels", "raw", "/v1/print/raw",
        R"({"image":"d28=","printer":"","extra":)" + QByteArray(64, '[') + QByteArray(64, ']') + "}", "", 400,
        tooDeep, "");
    // The array is also the wrong kind for a printer, but depth is checked first, so the nesting
    // error is the answer.
    row("raw, 65 levels in a member the route reads", "raw", "/v1/print/raw",
        R"({"image":"d28=","printer":)" + QByteArray(64, '[') + QByteArray(64, ']') + "}", "", 400, tooDeep,
        "");
    row("raw, arrays 200000 deep", "raw", "/v1/print/raw",
        R"({"image":"d28=","printer":"","x":)" + QByteArray(200000, '[') + QByteArray(200000, ']') + "}", "",
        400, tooDeep, "");
    // Unclosed and therefore invalid JSON too; the depth error must still come first, since
    // counting stops the body before it is parsed.
    row("raw, objects 200000 deep, never closed", "raw", "/v1/print/raw",
        R"({"image":"d28=","printer":"","x":)" + QByteArray(R"({"a":)").repeated(200000), "", 400, tooDeep,
        "");
    // The 500 brackets are text in the job name and must come through unchanged, both in the
    // answer and in the native call.
    row("raw, brackets inside a string do not count", "raw", "/v1/print/raw",
        R"({"image":"d28=","printer":"","jobName":")" + QByteArray(500, '[') + R"("})", "", 200,
        R"({"status":"success","jobName":")" + QByteArray(500, '[') + R"(","jobId":77})",
        QString(defaultPrint).replace(kPng, "d28=").replace("Vornik API Job", QString(500, '[')));

    // The image bytes are fixed because the rows that get as far as printing expect the same
    // content from the image server, whatever the path.
    const QString urlPrint =
        QStringLiteral(R"(printDocument {"printerName":"%1","imageBytes":"iVBORw0KGgppbWFnZSBieXRlcw==",)"
                       R"("width":%2,"height":%3,"copies":%4,"jobName":"%5"})");
    // %3F and %3D keep "?v=2" inside the url value instead of splitting the outer query. After
    // decoding, it is part of the image's address and of the job name.
    row("url", "url", "/v1/print/url?url=@/img/label.png%3Fv%3D2&printer=Label&width=50&height=25.5&copies=3",
        {}, "", 200, R"({"status":"success","jobName":"Remote Print: label.png?v=2","jobId":77})",
        urlPrint.arg("Label", "50.0", "25.5", "3", "Remote Print: label.png?v=2"));
    // In a query, unreadable numbers fall back to the defaults: "abc" is no number, 1e999
    // overflows and 2.5 is no integer. The raw route answers 400 to bad numbers instead.
    row("url, unparsable numbers take defaults", "url",
        "/v1/print/url?url=@/img/a.png&printer=&width=abc&height=1e999&copies=2.5", {}, "", 200,
        R"({"status":"success","jobName":"Remote Print: a.png","jobId":77})",
        urlPrint.arg("", "101.6", "152.4", "1", "Remote Print: a.png"));
    // Each "+" decodes to a space, so the values read are " 7.5", "-1e1" and " 2 ". Surrounding
    // space is tolerated and the exponent is applied, giving 7.5, -10.0 and 2.
    row("url, signs and white space", "url",
        "/v1/print/url?url=@/img/a.png&printer=&width=+7.5&height=-1e1&copies=+2+", {}, "", 200,
        R"({"status":"success","jobName":"Remote Print: a.png","jobId":77})",
        urlPrint.arg("", "7.5", "-10.0", "2", "Remote Print: a.png"));
    // A failed download is reported with status 200 and ends the request before the print service
    // is called.
    row("url, not found", "url", "/v1/print/url?url=@/missing&printer=Label", {}, "", 200,
        R"({"status":"error","message":"Failed to download image: 404"})", "");
    row("url, file", "url", "/v1/print/url?url=file:///etc/passwd&printer=Label", {}, "", 200,
        R"({"status":"error","message":"Unsupported URL scheme: file"})", "");
    // An empty url is present, so it fails later as an invalid address with status 200; only an
    // absent one gives the 400 of the next row.
    row("url, empty", "url", "/v1/print/url?url=&printer=Label", {}, "", 200,
        R"({"status":"error","message":"Invalid URL: '' has no scheme"})", "");
    row("url, missing", "url", "/v1/print/url?printer=Label", {}, "", 400,
        R"({"status":"error","message":"Missing url or printer parameter"})", "");
    row("url, no printer", "url", "/v1/print/url?url=@/img/a.png", {}, "", 400,
        R"({"status":"error","message":"Missing url or printer parameter"})", "");
    row("url, native error", "url", "/v1/print/url?url=@/img/a.png&printer=Nowhere", {}, "errors", 200,
        R"({"status":"error","message":"Printer 'Nowhere' not found"})",
        urlPrint.arg("Nowhere", "101.6", "152.4", "1", "Remote Print: a.png"));
}

void TestPrintRoutes::answers() {
    QFETCH(QString, route);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, native);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, call);

    // New fakes for each row, so the recorded calls at the end belong to this request alone.
    ImageServer images;
    FakePrintService channel;
    script(channel, native);
    // The host gets a pointer to the channel, which is declared first and so outlives it.
    FakeHost host(native == QLatin1String("no service") ? nullptr : &channel);
    // The origin is percent-encoded because it lands inside a query value. Every "@" in a target
    // is replaced, so a row cannot use a literal one.
    target.replace("@", QUrl::toPercentEncoding(images.url(QString())));

    const bool latin1 = route == QLatin1String("raw latin-1");
    const http::Request request(
        route.startsWith(QLatin1String("raw")) ? "POST" : "GET", target,
        {{"content-type", latin1 ? "application/json; charset=ISO-8859-1" : "application/json"}}, body);
    // The last branch takes any name not matched before, so a mistyped route in a row would run
    // the URL handler instead of failing outright.
    const auto handler = route == QLatin1String("printers")       ? app::handleGetPrinters
                         : route == QLatin1String("sizes")        ? app::handleGetPaperSizes
                         : route.startsWith(QLatin1String("raw")) ? app::handlePrintRaw
                                                                  : app::handlePrintUrl;
    // Runs the event loop until the coroutine has finished. The host, the request and the fakes
    // are locals of this function and stay alive throughout.
    const http::Response response = QCoro::waitFor(handler(&host, request));

    // The body is compared first because a failed QCOMPARE leaves the function, and the message in
    // the body tells more than a wrong status.
    QCOMPARE(QString::fromUtf8(response.body), QString::fromUtf8(answer));
    QCOMPARE(response.status, status);
    QVERIFY(response.header("content-type").value_or("").startsWith("application/json"));
    // Checked for every row, so error answers must carry the engine header as well.
    QCOMPARE(response.header("X-Vornik-Engine"), std::optional<QByteArray>("v1.0.0"));
    QStringList calls;
    for (const FakeCall& made : channel.calls()) {
        calls << describe(made);
    }
    // One line per call, in order. An unexpected second call therefore fails the row, and an empty
    // expectation proves that nothing reached the service.
    QCOMPARE(calls.join(QLatin1Char('\n')), call);
}

// Gives the test a QCoreApplication, and so an event loop for the coroutines, without needing a
// display.
QTEST_GUILESS_MAIN(TestPrintRoutes)
#include "tst_print_routes.moc"
