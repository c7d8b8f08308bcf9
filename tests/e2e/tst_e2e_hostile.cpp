// Hostile requests and documents against the real program: each is refused (or cut down) with an
// answer that says why and stays small, no job reaches CUPS that was not asked for, the agent keeps
// serving and printing, and its own memory stays small, because documents are opened in document
// workers under limits and never in the agent, and no reader of outside data recurses on it.

#include "cups_test_support.h"
#include "e2e_support.h"
#include "hostile_documents.h"
#include "image_fixtures.h"
#include "raw_client.h"

#include <QDir>
#include <QFile>

#include <csignal>

using e2e::HttpReply;
using e2e::Json;

namespace {

// The agent's own peak (VmHWM) over the whole table: a single copy of any of these documents
// is small, so this bounds what the agent did with them, not the documents' size.
// (The agent alone idles near 80 MiB; AddressSanitizer's shadow memory roughly triples that.)
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kAgentPeakBoundKb = 600 * 1024;
#else
constexpr qint64 kAgentPeakBoundKb = 200 * 1024;
#endif
// What the agent may hold after the tables beyond what it held at the start (caches warmed,
// allocator arenas); a kept job name or body of megabytes would pass it within a few rows.
constexpr qint64 kAgentGrowthBoundKb = 48 * 1024;

/// The agent's document workers (its children running the worker program).
QList<qint64> workersOf(qint64 agent) {
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (line.contains("(tolvane-documen") && fields.value(1).toLongLong() == agent &&
            fields.value(0) != "Z") {
            found.append(entry.toLongLong());
        }
    }
    return found;
}

QByteArray labelPdf() {
    const QByteArray content = "0 g 0 0 288 432 re f";
    return hostile::pdfWithObjects("/Contents 4 0 R", {"<< /Length " + QByteArray::number(content.size()) +
                                                       " >>\nstream\n" + content + "\nendstream"});
}

QByteArray pdfBody(const QByteArray& pdf, const QString& jobName, const QString& pages = {}) {
    Json body{{"pdf", pdf.toBase64().toStdString()},
              {"printer", "Label Printer 4x6"},
              {"width", 101.6},
              {"height", 152.4},
              {"jobName", jobName.toStdString()}};
    if (!pages.isEmpty()) {
        body["pages"] = pages.toStdString();
    }
    return QByteArray::fromStdString(body.dump());
}

// A PDF printed without a paper size: its pages keep their own.
QByteArray pdfBodyOwnSize(const QByteArray& pdf, const QString& jobName) {
    return QByteArray::fromStdString(Json{
        {"pdf", pdf.toBase64().toStdString()},
        {"printer", "Label Printer 4x6"},
        {"jobName",
         jobName.toStdString()}}.dump());
}

// A small JPEG whose frame header declares `width` × `height` pixels: a PDF could carry it as
// it is, and only the scheduler's filters would decode it.
QByteArray jpegDeclaring(quint16 width, quint16 height, bool progressive) {
    QByteArray jpeg = imagefixtures::jpeg(60, 40, 3);
    const qsizetype frame = jpeg.indexOf("\xFF\xC0");
    if (frame < 0) {
        return {};
    }
    jpeg[frame + 1] = progressive ? char(0xC2) : char(0xC0);
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

QByteArray imageBody(const QByteArray& image, const QString& jobName) {
    return QByteArray::fromStdString(Json{
        {"image", image.toBase64().toStdString()},
        {"printer", "Label Printer 4x6"},
        {"jobName",
         jobName.toStdString()}}.dump());
}

// A request as the wire carries it: "{KEY}" in the head becomes the API key, "{HOST}" the
// agent's own Host; the body gets its Content-Length.
QByteArray wireRequest(const QByteArray& head, const QByteArray& body = {}) {
    QByteArray request = head;
    if (!body.isEmpty()) {
        request +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return request + "Connection: close\r\n\r\n" + body;
}

QByteArray printHead(const QByteArray& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: {HOST}\r\nx-api-key: {KEY}\r\n";
}

// Arrays, or objects never closed, nested 200,000 deep in a member no route reads.
QByteArray deepArrays(const QByteArray& before) {
    return "{" + before + R"("x":)" + QByteArray(200000, '[') + QByteArray(200000, ']') + "}";
}
QByteArray deepObjects(const QByteArray& before) {
    return "{" + before + R"("x":)" + QByteArray(R"({"a":)").repeated(200000);
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT
public:
    explicit TestHostile(QString program)
        : m_program(std::move(program)) {}

private Q_SLOTS:
    void initTestCase() {
        m_apiKey = e2e::makeApiKey(e2e::validToken());
        QVERIFY2(!m_apiKey.isEmpty(), "make-key.php gave no key");
        QVERIFY2(m_agent.start(m_program), qPrintable(m_agent.output()));
        m_startKb = e2e::statusKb(m_agent.pid(), "VmRSS");
    }

    void cleanupTestCase() {
        const qint64 peak = e2e::statusKb(m_agent.pid(), "VmHWM");
        qInfo("agent peak memory over the table: %lld KiB (bound %lld KiB)", peak, kAgentPeakBoundKb);
        QVERIFY(peak > 0);
        QVERIFY2(peak < kAgentPeakBoundKb, qPrintable(QString::number(peak)));
        // Nothing of what the tables sent is kept: the agent ends them near where it started.
        const qint64 now = e2e::statusKb(m_agent.pid(), "VmRSS");
        qInfo("agent memory: %lld KiB at the start, %lld KiB after the tables", m_startKb, now);
        QVERIFY2(now - m_startKb < kAgentGrowthBoundKb, qPrintable(QString::number(now - m_startKb)));
    }

    void hostileDocuments_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("killWorkers"); // every worker of the agent killed while it works
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        const QString pdf = QStringLiteral("/v1/print/pdf");
        QTest::newRow("60,000-deep dictionary chain")
            << pdf << pdfBody(hostile::deepChainPdf(60000), QStringLiteral("hostile chain")) << false << 200
            << QStringLiteral("The document could not be prepared: it is too complex (its objects nest more "
                              "than 10000 deep)");
        QTest::newRow("content stream inflating to 4 GiB")
            << pdf
            << pdfBody(hostile::inflatingContentPdf(qint64(4) << 30), QStringLiteral("hostile content"))
            << false << 200
            << QStringLiteral("The document could not be prepared: it is too large (it needs more than 1024 "
                              "MiB of memory)");
        QTest::newRow("1 GiB image stream")
            << pdf
            << pdfBody(hostile::inflatingImagePdf(qint64(1) << 30), QStringLiteral("hostile image stream"))
            << false << 200
            << QStringLiteral("The document could not be prepared: it is too large (an image of 32768 × "
                              "32768 pixels to decode)");
        QTest::newRow("page list of 100,000 ranges")
            << pdf << pdfBody(labelPdf(), QStringLiteral("hostile pages"), hostile::manyRanges(100000))
            << false << 400 << QStringLiteral("The page list gives more than 10000 pages, counting copies");
        QTest::newRow("image declaring 65,000 x 65,000 pixels")
            << QStringLiteral("/v1/print/raw")
            << imageBody(hostile::pngDeclaring(65000, 65000), QStringLiteral("hostile image")) << false << 200
            << QStringLiteral(
                   "The document could not be prepared: it is too large (65000 × 65000 pixels to decode)");
        QTest::newRow("content stream inflating to 4 GiB, printed without a size")
            << pdf << pdfBodyOwnSize(hostile::inflatingContentPdf(qint64(4) << 30), QStringLiteral("no size"))
            << false << 200
            << QStringLiteral(
                   "The document could not be prepared: it is too large (its page content inflates "
                   "past 256 MiB)");
        QTest::newRow("JPEG declaring 30,000 x 30,000 pixels")
            << QStringLiteral("/v1/print/raw")
            << imageBody(jpegDeclaring(30000, 30000, false), QStringLiteral("hostile jpeg")) << false << 200
            << QStringLiteral(
                   "The document could not be prepared: it is too large (30000 × 30000 pixels to decode)");
        QTest::newRow("progressive JPEG declaring 65,535 x 65,535 pixels")
            << QStringLiteral("/v1/print/raw")
            << imageBody(jpegDeclaring(65535, 65535, true), QStringLiteral("hostile jpeg")) << false << 200
            << QStringLiteral(
                   "The document could not be prepared: it is too large (65535 × 65535 pixels to decode)");
        // Without a paper size the first page's own size is judged as a caller's would be.
        const QString noSize = QStringLiteral(
            "The PDF's first page is %1 mm, which cannot be printed: give \"width\" and \"height\" to place "
            "its pages on paper");
        QTest::newRow("PDF without a size, first page 0 x 0")
            << pdf
            << pdfBodyOwnSize(hostile::pdfWithObjects("/CropBox [0 0 0 0]", {}), QStringLiteral("no size"))
            << false << 200 << noSize.arg(QStringLiteral("0 × 0"));
        QTest::newRow("PDF without a size, first page a speck")
            << pdf
            << pdfBodyOwnSize(hostile::pdfWithObjects("/CropBox [0 0 0.0001 0.0001]", {}),
                              QStringLiteral("speck"))
            << false << 200 << noSize.arg(QStringLiteral("3.52778e-05 × 3.52778e-05"));
        QTest::newRow("worker killed mid-job")
            << pdf << pdfBody(hostile::inflatingContentPdf(qint64(4) << 30), QStringLiteral("killed")) << true
            << 200
            << QStringLiteral(
                   "The document could not be prepared: its worker was stopped from outside (SIGKILL)");
    }
    void hostileDocuments() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, killWorkers);
        QFETCH(int, status);
        QFETCH(QString, message);

        const int lastJob = cupstest::latestJobId();
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(m_agent.url(path))};
        request.setRawHeader("x-api-key", m_apiKey);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setTransferTimeout(120000);
        std::unique_ptr<QNetworkReply> reply(manager.post(request, body));

        // Served meanwhile.
        QNetworkAccessManager other;
        QTest::qWait(1000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(e2e::fetch(other, "GET", m_agent.url(QStringLiteral("/status")), m_apiKey, {}, 5000).status,
                 200);
        qInfo("status answered in %lld ms while the document was under way", clock.elapsed());
        if (killWorkers) {
            QVERIFY(!reply->isFinished());
            const QList<qint64> workers = workersOf(m_agent.pid());
            QVERIFY(!workers.isEmpty());
            for (const qint64 pid : workers) {
                testing::signalPid(pid, SIGKILL);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 120000);
        const HttpReply answer = e2e::toHttpReply(reply.get());
        QCOMPARE(answer.status, status);
        QVERIFY2(answer.body.size() < 400, answer.body.left(400).constData());
        const Json json = answer.json();
        QCOMPARE(QString::fromStdString(json.value("status", "")), QStringLiteral("error"));
        QCOMPARE(QString::fromStdString(json.value("message", "")), message);

        QCOMPARE(
            e2e::fetch(manager, "GET", m_agent.url(QStringLiteral("/status")), m_apiKey, {}, 5000).status,
            200);
        QCOMPARE(
            e2e::fetch(manager, "GET", m_agent.url(QStringLiteral("/v1/jobs/999999")), m_apiKey, {}, 5000)
                .status,
            404);
        QCOMPARE(cupstest::latestJobId(), lastJob);
        qInfo("agent now %lld KiB, peak %lld KiB", e2e::statusKb(m_agent.pid(), "VmRSS"),
              e2e::statusKb(m_agent.pid(), "VmHWM"));
    }

    // Requests no caller should send. Each is answered with a bounded answer that says what it
    // should; then the agent serves /status and prints a normal label, and CUPS holds that label's
    // job and only the jobs the row asked for.
    void hostileRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("field"); // a member of the answer's JSON, compared with `value`
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("maxAnswer"); // bytes of the whole answer, head included
        QTest::addColumn<int>("jobs");      // jobs the request makes at CUPS

        const QString message = QStringLiteral("message");
        const QString tooDeep = QStringLiteral("The request body is nested too deeply (more than 64 levels)");
        const QByteArray label = R"("printer":"Label Printer 4x6",)";
        QTest::newRow("raw, arrays 200,000 deep")
            << wireRequest(printHead("/v1/print/raw"), deepArrays(label + R"("image":"d28=",)")) << 400
            << message << tooDeep << 1024 << 0;
        QTest::newRow("raw, objects 200,000 deep, never closed")
            << wireRequest(printHead("/v1/print/raw"), deepObjects(label + R"("image":"d28=",)")) << 400
            << message << tooDeep << 1024 << 0;
        QTest::newRow("bytes, arrays 200,000 deep")
            << wireRequest(printHead("/v1/print/bytes"), deepArrays(label + R"("data":"XlhBXlha",)")) << 400
            << message << tooDeep << 1024 << 0;
        QTest::newRow("bytes, objects 200,000 deep, never closed")
            << wireRequest(printHead("/v1/print/bytes"), deepObjects(label + R"("data":"XlhBXlha",)")) << 400
            << message << tooDeep << 1024 << 0;
        QTest::newRow("pdf, arrays 200,000 deep")
            << wireRequest(printHead("/v1/print/pdf"), deepArrays(label + R"("pdf":"JVBERi0=",)")) << 400
            << message << tooDeep << 1024 << 0;
        QTest::newRow("pdf, objects 200,000 deep, never closed")
            << wireRequest(printHead("/v1/print/pdf"), deepObjects(label + R"("pdf":"JVBERi0=",)")) << 400
            << message << tooDeep << 1024 << 0;
        QTest::newRow("pdf, the body itself 200,000 deep")
            << wireRequest(printHead("/v1/print/pdf"), QByteArray(200000, '[') + QByteArray(200000, ']'))
            << 400 << message << tooDeep << 1024 << 0;

        // Job names are cut to what IPP allows, control characters made spaces; nothing echoes more.
        const QByteArray png = imagefixtures::png(40, 20, 0, 8).toBase64();
        QTest::newRow("raw, a 4 MB job name with a NUL inside")
            << wireRequest(printHead("/v1/print/raw"), "{" + label + R"("image":")" + png +
                                                           R"(","jobName":"Label\u0000)" +
                                                           QByteArray(4'000'000, 'n') + R"("})")
            << 200 << QStringLiteral("jobName") << QStringLiteral("Label ") + QString(249, u'n') << 1024 << 1;
        QTest::newRow("bytes, a 40,000-letter job name")
            << wireRequest(printHead("/v1/print/bytes"), "{" + label + R"("data":"XlhBXlha","jobName":")" +
                                                             QByteArray(40000, 'z') + R"("})")
            << 200 << QStringLiteral("jobName") << QString(255, u'z') << 1024 << 1;

        // HTTP itself: methods are case-sensitive, HTTP/1.1 needs a Host that can exist.
        QTest::newRow("lower-case get")
            << wireRequest("get /status HTTP/1.1\r\nHost: {HOST}\r\nx-api-key: {KEY}\r\n") << 501 << QString()
            << QString() << 1024 << 0;
        QTest::newRow("HTTP/1.1 without Host") << wireRequest("GET /status HTTP/1.1\r\nx-api-key: {KEY}\r\n")
                                               << 400 << QString() << QString() << 1024 << 0;
        QTest::newRow("Host with port 99999")
            << wireRequest("GET /status HTTP/1.1\r\nHost: 127.0.0.1:99999\r\nx-api-key: {KEY}\r\n") << 400
            << QString() << QString() << 1024 << 0;

        // A URL is quoted once and at most 200 characters of it; its password is never logged.
        QTest::newRow("print URL of 40,000 characters")
            << wireRequest("GET /v1/print/url?printer=Label+Printer+4x6&url=http%3A%2F%2Fa+b%2F" +
                           QByteArray(40000, 'u') + " HTTP/1.1\r\nHost: {HOST}\r\nx-api-key: {KEY}\r\n")
            << 200 << message
            << QStringLiteral("Invalid URL 'http://a b/") + QString(189, u'u') + QChar(0x2026) +
                   QStringLiteral("': Invalid hostname (contains invalid characters)")
            << 1024 << 0;
    }
    void hostileRequests() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(int, maxAnswer);
        QFETCH(int, jobs);

        const QByteArray host = "127.0.0.1:" + QByteArray::number(m_agent.port());
        request.replace("{KEY}", m_apiKey).replace("{HOST}", host);
        const int lastJob = cupstest::latestJobId();
        const testing::Exchange exchange =
            testing::exchange(m_agent.port(), {{request}}, 1, {}, /*untilClosed=*/false, 30000);
        QVERIFY2(exchange.connected, "the agent took no connection");
        QCOMPARE(exchange.answers.size(), 1);
        const testing::Answer& answer = exchange.answers.first();
        QCOMPARE(answer.status, status);
        QVERIFY2(exchange.raw.size() <= maxAnswer, exchange.raw.left(400).constData());
        const Json json = Json::parse(answer.body.toStdString(), nullptr, false);
        if (!field.isEmpty()) {
            QCOMPARE(QString::fromStdString(json.value(field.toStdString(), "")), value);
        }
        const QList<int> made = cupstest::jobIds();
        QCOMPARE(int(std::count_if(made.cbegin(), made.cend(), [lastJob](int id) { return id > lastJob; })),
                 jobs);
        if (jobs > 0) {
            // What the scheduler holds, and what a job read gives, are as bounded as the answer.
            const int id = json.value("jobId", 0);
            QVERIFY(id > lastJob);
            QVERIFY(cupstest::jobAttributes(id).name.toUtf8().size() <= 255);
            QNetworkAccessManager manager;
            const HttpReply read = e2e::fetch(
                manager, "GET", m_agent.url(QStringLiteral("/v1/jobs/%1").arg(id)), m_apiKey, {}, 5000);
            QCOMPARE(read.status, 200);
            QVERIFY2(read.body.size() < 2048, read.body.left(400).constData());
        }
        verifyServingAndPrinting();
    }

    // After all that, a good document still prints.
    void goodDocumentStillPrints() {
        QNetworkAccessManager manager;
        const HttpReply reply =
            e2e::fetch(manager, "POST", m_agent.url(QStringLiteral("/v1/print/pdf")), m_apiKey,
                       pdfBody(labelPdf(), QStringLiteral("after the hostile ones")));
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.json().value("status", "") == "success", reply.body.constData());
    }

private:
    // /status answers and a normal label prints, as the newest job at CUPS.
    void verifyServingAndPrinting() {
        const int lastJob = cupstest::latestJobId();
        QNetworkAccessManager manager;
        QCOMPARE(
            e2e::fetch(manager, "GET", m_agent.url(QStringLiteral("/status")), m_apiKey, {}, 5000).status,
            200);
        const HttpReply label = e2e::fetch(
            manager, "POST", m_agent.url(QStringLiteral("/v1/print/raw")), m_apiKey,
            imageBody(imagefixtures::png(40, 20, 0, 8), QStringLiteral("label after a hostile one")));
        QCOMPARE(label.status, 200);
        const int labelJob = label.json().value("jobId", 0);
        QVERIFY2(labelJob > lastJob, label.body.constData());
        QCOMPARE(cupstest::latestJobId(), labelJob);
    }

    QString m_program;
    QByteArray m_apiKey;
    e2e::Agent m_agent;
    qint64 m_startKb = 0;
};

int main(int argc, char** argv) {
    return e2e::runWithProgram<TestHostile>(argc, argv);
}
#include "tst_e2e_hostile.moc"
