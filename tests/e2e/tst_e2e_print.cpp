// The agent from end to end: the real program started headless, the private CUPS scheduler, the
// HTTPS backend stub, keys made by PHP, and an image server on loopback.

#include "cups_test_support.h"
#include "e2e_support.h"
#include "service_support.h"
#include "tst_printer_image_server.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <array>
#include <memory>

using e2e::HttpReply;
using e2e::Json;

namespace {

/// A 4 x 6 label: white, with a black frame and bars, as a PNG.
QByteArray labelPng(int width = 400, int height = 600) {
    // RGB32 takes four bytes a pixel, so a default label is 400 x 600 x 4 = 960,000 bytes decoded,
    // though its PNG is far smaller. largestBatchStaysWithinMemory builds on that difference.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 8));
    // The 8 pixel pen is centred on this rectangle and reaches 4 pixels to either side, so the
    // inset of 10 keeps the whole frame inside the image.
    painter.drawRect(image.rect().adjusted(10, 10, -10, -10));
    // Bars start at x = 40 and step by 24, a multiple of 3, so x % 3 stays 1 and a bar is 14
    // pixels wide with a 10 pixel gap after it.
    for (int x = 40; x < width - 40; x += 24) {
        painter.fillRect(x, height / 3, 10 + (x % 3) * 4, height / 4, Qt::black);
    }
    painter.end();
    return servicetest::png(image);
}

// A snapshot of the scheduler's job ids, taken just before a request. Jobs pile up from test to
// test, so newJobs needs it to tell the request's own jobs from older ones.
QSet<int> jobIdSet() {
    const QList<int> ids = cupstest::jobIds();
    return {ids.cbegin(), ids.cend()};
}

/// The jobs that arrived since `before`, by id.
QList<int> newJobs(const QSet<int>& before) {
    // The scheduler is asked again on each call, so two calls with the same snapshot can differ if
    // a job arrived in between. Sorting makes the result independent of the order in which the ids
    // were listed.
    QList<int> fresh;
    for (const int id : cupstest::jobIds()) {
        if (!before.contains(id)) {
            fresh.append(id);
        }
    }
    std::sort(fresh.begin(), fresh.end());
    return fresh;
}

// Encodes the UTF-8 bytes, so "ü" becomes %C3%BC, and also escapes ":" and "/", which lets a whole
// URL sit inside a query value. The result is plain ASCII, so the Latin-1 conversion loses
// nothing.
QString urlEncoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// Drives one shared agent over HTTP and then looks at the scheduler itself to see what arrived. A
// print test follows one pattern: snapshot the job ids, send the request, compare the answer, and
// inspect the new jobs. Tests that must stop the agent or give it another environment start one of
// their own, so the shared agent lasts until cleanupTestCase.
class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The order matters: the key and the running agent are needed for the status request, and the
    // environment must be set before this process asks CUPS for the default queue. A failed check
    // here makes Qt Test skip the test functions.
    void initTestCase() {
        REQUIRE_E2E_FIXTURES();
        m_apiKey = e2e::makeApiKey(e2e::validToken());
        QVERIFY2(!m_apiKey.isEmpty(), "make-key.php gave no key");
        QVERIFY2(m_agent.start(m_program), qPrintable(m_agent.output()));
        // This process asks CUPS as the agent does: same scheduler, same private client settings.
        qputenv("HOME", m_agent.home().toLocal8Bit());
        qputenv("CUPS_SERVERROOT", m_agent.home().toLocal8Bit());
        // One authorised request before the tests proves that agent, key and backend work
        // together, so a later failure points at the route under test and not at the setup.
        const HttpReply status = get(QStringLiteral("/status"));
        QVERIFY2(status.status == 200,
                 qPrintable(QStringLiteral("GET /status with the test key answered %1 %2\n%3")
                                .arg(status.status)
                                .arg(QString::fromUtf8(status.body), m_agent.output())));
        // With no default queue the call returns null, which fromUtf8 turns into an empty string,
        // and the next check stops the run there.
        m_defaultQueue = QString::fromUtf8(cupsGetDefault2(CUPS_HTTP_DEFAULT));
        QVERIFY(!m_defaultQueue.isEmpty());
        // One image serves two purposes: the image server hands it out for printUrl, and the tests
        // that post images encode it as Base64.
        m_images.image = labelPng();
    }

    void printersAreWhatTheChannelGives() {
        const HttpReply reply = get(QStringLiteral("/v1/printers"));
        QCOMPARE(reply.status, 200);
        // The expected list is asked of the service's own channel at run time and not written down
        // here, so the test holds whatever queues the private scheduler has been given.
        const Json expected = {
            {"status", "success"},
            {"printers", e2e::toJson(servicetest::call(QStringLiteral("printerlist")).value())}};
        // Without a minimum, two empty lists would compare equal and the test would pass having
        // shown nothing.
        QVERIFY2(expected["printers"].size() >= 3, expected.dump().c_str());
        // Ordered JSON compares key order too.
        QCOMPARE(QString::fromStdString(reply.json().dump()), QString::fromStdString(expected.dump()));
    }

    void paperSizes_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printer"); // asked of the channel; empty for a 400

        // The "+" signs must be decoded as spaces: the answer has to name "Label Printer 4x6".
        QTest::newRow("label printer") << "?printer=Label+Printer+4x6" << 200 << "Label Printer 4x6";
        // Here the space travels as %20 and the "ü" as two escaped UTF-8 bytes, the other way to
        // write a query value.
        QTest::newRow("non-ASCII name") << "?printer=" + urlEncoded(QStringLiteral("Büro Drucker")) << 200
                                        << QStringLiteral("Büro Drucker");
        // A queue that does not exist is no error on this route: the answer is 200 with an empty
        // list of sizes.
        QTest::newRow("unknown queue") << "?printer=No+Such+Queue" << 200 << "No Such Queue";
        // A parameter that is present but empty gets the same message as a missing one.
        QTest::newRow("empty printer") << "?printer=" << 400 << "";
    }

    void paperSizes() {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, printer);

        const HttpReply reply = get(QStringLiteral("/v1/printers/paper-sizes") + query);
        QCOMPARE(reply.status, status);
        if (status == 400) {
            QCOMPARE(reply.body,
                     QByteArray(R"({"status":"error","message":"Missing printer query parameter"})"));
            // A refused request has no sizes to compare, and its printer column is empty, so the
            // channel must not be asked.
            return;
        }
        QCborMap arguments;
        arguments.insert(QStringLiteral("printerName"), printer);
        const Json sizes = e2e::toJson(servicetest::call(QStringLiteral("getPaperSizes"), arguments).value());
        const Json expected = {
            {"status", "success"}, {"printer", printer.toStdString()}, {"paperSizes", sizes}};
        QCOMPARE(QString::fromStdString(reply.json().dump()), QString::fromStdString(expected.dump()));
        // Sizes must be empty for the unknown queue and filled for the others. Without this, the
        // route and the channel could agree on an empty list for a real printer and still pass.
        QCOMPARE(sizes.empty(), printer == QLatin1String("No Such Queue"));
    }

    void printRaw_data();
    void printRaw() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, queue);
        QFETCH(QString, jobName);
        QFETCH(int, copies);
        QFETCH(QSizeF, page);

        // QFETCH gives a local copy of the column, so filling in the placeholder leaves the stored
        // row as it was.
        body.replace('@', m_images.image.toBase64());
        // The snapshot comes right before the request, so jobs from earlier rows are not counted
        // as this row's.
        const QSet<int> before = jobIdSet();
        const HttpReply reply = post(QStringLiteral("/v1/print/raw"), body);
        QCOMPARE(reply.status, status);
        // Stays 0 in rows where no job may appear. Their expected answers hold no "#", so the 0 is
        // never put into one.
        int job = 0;
        // Must run before the answer is compared, because it finds the id that replaces "#". It
        // does not wait for a job, so it relies on the job being in the scheduler by the time the
        // reply has come. A failed check in it leaves the helper, not this function.
        expectJob(before, queue, jobName, copies, page, job);
        expectAnswer(reply.body, answer.replace('#', QByteArray::number(job)));
    }

    // Printer-language bytes reach the queue exactly as sent, every byte value included, whether
    // the body is read on the loop or, above the off-loop threshold, on a worker thread and handed
    // to the print service without a copy.
    void bytesReachCupsUnchanged_data();
    void bytesReachCupsUnchanged();

    void printUrl_data() {
        QTest::addColumn<QString>("query"); // "@" stands for the image server's origin, percent-encoded
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer"); // "#": the new job's id
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("jobName");
        QTest::addColumn<QSizeF>("page");

        // 4 x 6 inches at 72 points an inch: 4 x 72 = 288 and 6 x 72 = 432, the same size as the
        // 101.6 x 152.4 mm in the answers.
        const QSizeF label(288, 432);
        // %3F and %3D keep "?v=2" inside the url value. It must survive into the job name, which
        // is built from the last part of the address with its query.
        QTest::newRow("label with a query")
            << "?url=@%2Fimg%2Flabel.png%3Fv%3D2&printer=Label+Printer+4x6" << 200
            << QByteArray(R"({"status":"success","jobName":"Remote Print: label.png?v=2","jobId":#,"paper":{"name":"Custom.101.6x152.4mm","width":101.6,"height":152.4}})") << "Label_4x6"
            << "Remote Print: label.png?v=2" << label;
        // An unreadable width falls back to the 101.6 mm default and the height given still
        // counts, so the page is 288 points wide and 100 x 72 / 25.4 = 283.46 points high.
        QTest::newRow("width that does not parse")
            << "?url=@%2Fimg%2Fwidth-abc.png&printer=Office+Laser&width=abc&height=100" << 200
            << QByteArray(R"({"status":"success","jobName":"Remote Print: width-abc.png","jobId":#,"paper":{"name":"Custom.101.6x100mm","width":101.6,"height":100.0}})") << "Office_Laser"
            << "Remote Print: width-abc.png" << QSizeF(288, 100 * 72 / 25.4);
        // A failed download is reported in the body while the HTTP status stays 200. The job name
        // is given so that expectJob can check that no such job was made.
        QTest::newRow("not found") << "?url=@%2Fmissing&printer=Office+Laser" << 200
                                   << QByteArray(
                                          R"({"status":"error","message":"Failed to download image: 404"})")
                                   << ""
                                   << "Remote Print: missing" << QSizeF();
        // An empty job name matches any new job in expectJob, so this row demands that nothing at
        // all was queued.
        QTest::newRow("missing url")
            << "?printer=Office+Laser" << 400
            << QByteArray(R"({"status":"error","message":"Missing url or printer parameter"})") << ""
            << "" << QSizeF();
        // Unlike the missing parameter above, a url that is present but empty passes the parameter
        // check and fails later as an address, hence 200 and another message.
        QTest::newRow("empty url") << "?url=&printer=Office+Laser" << 200
                                   << QByteArray(
                                          R"({"status":"error","message":"Invalid URL: '' has no scheme"})")
                                   << ""
                                   << "Remote Print: " << QSizeF();
        // The scheme is refused even though the printer is empty as well, so the address is what
        // decides the answer here.
        QTest::newRow("local file") << "?url=file%3A%2F%2F%2Fetc%2Fpasswd&printer=" << 200
                                    << QByteArray(
                                           R"({"status":"error","message":"Unsupported URL scheme: file"})")
                                    << ""
                                    << "Remote Print: passwd" << QSizeF();
        // The first address is plain HTTP and would be accepted. The row shows that the scheme is
        // checked again on the target of a redirect, with the same message as for a direct file
        // address.
        QTest::newRow("redirect to a local file")
            << "?url=@%2Fredirect%3Fto%3Dfile%3A%2F%2F%2Fetc%2Fpasswd&printer=" << 200
            << QByteArray(R"({"status":"error","message":"Unsupported URL scheme: file"})") << ""
            << "Remote Print: passwd" << QSizeF();
    }

    void printUrl() {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, queue);
        QFETCH(QString, jobName);
        QFETCH(QSizeF, page);

        query.replace(QLatin1Char('@'), urlEncoded(m_images.url(QString())));
        const QSet<int> before = jobIdSet();
        const HttpReply reply = get(QStringLiteral("/v1/print/url") + query);
        QCOMPARE(reply.status, status);
        int job = 0;
        // The rows of this route ask for no number of copies, so one is expected throughout.
        expectJob(before, queue, jobName, 1, page, job);
        expectAnswer(reply.body, answer.replace('#', QByteArray::number(job)));
    }

    // Sends 50 prints at once and checks them from both sides: first that each answer names a job
    // the scheduler holds, then that the scheduler's jobs cover the names sent. In between, it
    // measures that the agent still answers other requests.
    void concurrentPrintsAreAllKept() {
        constexpr int kPrints = 50;
        constexpr int kClients = 5; // each keeps at most 6 connections: 30 requests in flight at most
        std::array<QNetworkAccessManager, kClients> clients;
        const QByteArray image = m_images.image.toBase64();
        const QSet<int> before = jobIdSet();

        QList<QNetworkReply*> prints;
        QSet<QString> names;
        for (int i = 0; i < kPrints; ++i) {
            // The number is padded to two digits, so 7 gives "E2E concurrent 07". The names
            // differ, which lets an answer be matched with its own job.
            const QString name = QStringLiteral("E2E concurrent %1").arg(i, 2, 10, QLatin1Char('0'));
            names.insert(name);
            const Json body = {
                {"image", image.toStdString()}, {"printer", "Office Laser"}, {"jobName", name.toStdString()}};
            QNetworkRequest request{QUrl(m_agent.url(QStringLiteral("/v1/print/raw")))};
            request.setRawHeader("x-api-key", m_apiKey);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            // Shorter than the 180 s the loop below allows, so a stalled transfer is ended by Qt
            // and seen as a failed reply before the loop gives up.
            request.setTransferTimeout(120000);
            // Taking turns by i % 5 gives each client ten prints, of which six can run at once and
            // the others wait in the client.
            prints.append(clients[i % kClients].post(request, QByteArray::fromStdString(body.dump())));
        }

        // While they run, the server keeps answering the status route.
        QNetworkAccessManager statusClient;
        int statusAnswers = 0;
        qint64 slowestStatusMs = 0;
        QElapsedTimer clock;
        clock.start();
        auto allFinished = [&prints] {
            return std::all_of(prints.cbegin(), prints.cend(),
                               [](QNetworkReply* r) { return r->isFinished(); });
        };
        // The time limit keeps a print that never finishes from hanging the test. As the loop can
        // end for either reason, the check after it asks again whether the prints are done.
        while (!allFinished() && clock.elapsed() < 180000) {
            QElapsedTimer one;
            one.start();
            // A client of its own keeps the status request from queuing behind the prints for one
            // of their connections, so the time measured is the agent's and not the client's.
            const HttpReply status =
                e2e::fetch(statusClient, "GET", m_agent.url(QStringLiteral("/status")), m_apiKey, {}, 10000);
            QCOMPARE(status.status, 200);
            slowestStatusMs = std::max(slowestStatusMs, one.elapsed());
            ++statusAnswers;
            // Runs the event loop, without which the replies of the prints would make no progress,
            // and spaces out the status requests.
            QTest::qWait(50);
        }
        QVERIFY2(allFinished(), "the prints did not finish within 3 minutes");
        qInfo("%d status answers while %d prints ran for %lld ms; the slowest took %lld ms", statusAnswers,
              kPrints, clock.elapsed(), slowestStatusMs);
        // A counted request began while at least one print was unfinished, so two answers show
        // that the prints did not block the server for their whole run.
        QVERIFY(statusAnswers >= 2);

        QSet<QString> answered;
        QSet<int> ids;
        // Read once after the last print has finished, so the set covers the jobs of all 50
        // answers.
        const QSet<int> held = jobIdSet();
        for (QNetworkReply* reply : std::as_const(prints)) {
            const HttpReply result = e2e::toHttpReply(reply);
            QCOMPARE(result.status, 200);
            const Json json = result.json();
            QCOMPARE(QString::fromStdString(json.value("status", "")), QStringLiteral("success"));
            const QString name = QString::fromStdString(json.value("jobName", ""));
            answered.insert(name);
            // The id answered is the job CUPS holds under that name.
            const int id = json.value("jobId", 0);
            // The id must be known to the scheduler and must be new. An answer giving the id of an
            // older job would otherwise pass.
            QVERIFY2(held.contains(id) && !before.contains(id), qPrintable(QString::fromUtf8(result.body)));
            QCOMPARE(cupstest::jobAttributes(id).name, name);
            ids.insert(id);
            reply->deleteLater();
        }
        // Comparing sets ignores the order of the answers but catches a name that is missing or
        // was changed on the way.
        QCOMPARE(answered, names);
        // A set drops duplicates, so a size of 50 means that no two answers gave the same job id.
        QCOMPARE(ids.size(), kPrints);

        // The second pass starts from the scheduler's jobs and not from the answers, and also
        // checks the queue they went to.
        QSet<QString> printed;
        const QList<int> jobs = newJobs(before);
        for (const int id : jobs) {
            const cupstest::JobAttributes job = cupstest::jobAttributes(id);
            // New jobs with other names are passed over, so only this test's prints count towards
            // the 50.
            if (job.name.startsWith(QLatin1String("E2E concurrent "))) {
                QCOMPARE(job.printer, QStringLiteral("Office_Laser"));
                printed.insert(job.name);
            }
        }
        QCOMPARE(printed.size(), kPrints);
        QCOMPARE(printed, names);
    }

    // A queue that refuses jobs: the print fails with no job, and the agent goes on serving.
    void textReachesCupsAsText();
    void batchIsOneJobInOrder();
    void largestBatchStaysWithinMemory();
    void refusedPrintLeavesTheAgentServing();
    // The scheduler out of reach: the print answers 503, and the agent goes on serving.
    void printWithTheSchedulerDown();

    // SIGTERM while a print is under way but not yet handed to CUPS (its key still being
    // confirmed): the print is answered 503 "The agent is shutting down" and never reaches CUPS,
    // a caller that comes after the signal is refused, and the program ends with status 0. (A
    // print already handed over is answered success: e2e_faults, stopWithQueuedPrints.)
    void terminateDuringAPrint() {
        // This agent is ended by the test, so it cannot be the shared one that later tests use.
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        const QSet<int> before = jobIdSet();
        // The time in milliseconds makes the name unique, so the count at the end cannot pick up a
        // job from somewhere else.
        const QString name = QStringLiteral("E2E stopping %1").arg(QDateTime::currentMSecsSinceEpoch());
        // The backend takes 1.5 s to confirm this key: the signal lands while the print is under
        // way whatever the speed of the print path behind it.
        const QByteArray slowKey = e2e::makeApiKey(QStringLiteral("delay-1500-") + e2e::validToken());
        QVERIFY(!slowKey.isEmpty());
        const Json body = {{"image", labelPng(600, 900).toBase64().toStdString()},
                           {"printer", "Office Laser"},
                           {"jobName", name.toStdString()}};
        QNetworkAccessManager client;
        QNetworkRequest request{QUrl(agent.url(QStringLiteral("/v1/print/raw")))};
        request.setRawHeader("x-api-key", slowKey);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setTransferTimeout(60000);
        // Declared after the client and therefore destroyed before it, so the reply is deleted
        // once, here, and not a second time by its manager.
        std::unique_ptr<QNetworkReply> print(client.post(request, QByteArray::fromStdString(body.dump())));
        bool uploaded = false;
        // The flag stays set once the body has gone out, whatever progress signals follow. The
        // test for total > 0 keeps a "0 of 0" signal from counting as a finished upload.
        connect(print.get(), &QNetworkReply::uploadProgress, this,
                [&uploaded](qint64 sent, qint64 total) { uploaded = uploaded || (total > 0 && sent == total); });
        // Also ends when the reply is finished, so a print that failed early is reported by the
        // check below and not after 30 s of waiting.
        QTRY_VERIFY_WITH_TIMEOUT(uploaded || print->isFinished(), 30000);
        QTest::qWait(100); // the agent has the whole request
        QVERIFY2(!print->isFinished(), "the print was answered before the signal: nothing was under way");
        agent.signal(SIGTERM);
        // Gives the signal time to take effect. With the 100 ms above, about 300 ms of the 1,500
        // ms delay have passed, so the key is still being confirmed when the late caller arrives.
        QTest::qWait(200);
        // A new manager has no open connection to reuse, so the request has to connect anew, as a
        // new caller would.
        QNetworkAccessManager late;
        const HttpReply refused = e2e::fetch(late, "GET", agent.url(QStringLiteral("/status")), m_apiKey, {}, 5000);
        // 0 is no HTTP status: the late caller gets no answer at all, while the print already
        // under way still gets its 503.
        QCOMPARE(refused.status, 0);

        QTRY_VERIFY_WITH_TIMEOUT(print->isFinished(), 15000);
        const HttpReply answer = e2e::toHttpReply(print.get());
        QCOMPARE(answer.status, 503);
        QCOMPARE(answer.body, QByteArray(R"({"status":"error","message":"The agent is shutting down"})"));
        // Checked after the answer has arrived: the program must first finish the open request and
        // then end by itself within the time given.
        QVERIFY2(agent.endsCleanly(12000), qPrintable(agent.output()));
        QTest::qWait(500); // a print handed over late would show up by now
        int copies = 0;
        for (const int id : newJobs(before)) {
            copies += cupstest::jobAttributes(id).name == name ? 1 : 0;
        }
        QCOMPARE(copies, 0);
    }

    void cleanupTestCase() {
        // Stopping first means the output read next also covers the shutdown.
        m_agent.stop();
        // The program's own log: one request line per request, never a key.
        const QString output = m_agent.output();
        // Every string contains the empty string, so without this guard a run that ended before
        // the key was made would fail here for the wrong reason.
        if (!m_apiKey.isEmpty()) {
            QVERIFY(!output.contains(QString::fromLatin1(m_apiKey)));
        }
        // section(':', 1) keeps what follows the first colon, so "a:b" gives "b". With the
        // variable unset it gives an empty string, which any output contains, and the second
        // condition then lets the check pass.
        QVERIFY(!output.contains(qEnvironmentVariable("TOLVANE_TEST_APP_KEY").section(u':', 1)) ||
                qEnvironmentVariableIsEmpty("TOLVANE_TEST_APP_KEY"));
    }

public:
    // The path is kept as a member because some tests start the program a second time.
    explicit TestEndToEnd(QString program)
        : m_program(std::move(program)) {}

private:
    // Needs the running agent and the key from initTestCase. The path must already be encoded,
    // query included.
    HttpReply get(const QString& pathAndQuery) {
        return e2e::fetch(m_client, "GET", m_agent.url(pathAndQuery), m_apiKey);
    }
    HttpReply post(const QString& path, const QByteArray& body) {
        return e2e::fetch(m_client, "POST", m_agent.url(path), m_apiKey, body);
    }

    // An expected answer ending in "*" is a prefix: "abc*" accepts "abcdef" but not "ab".
    // Otherwise the whole body must match, compared as text so that a failure prints readably.
    static void expectAnswer(const QByteArray& body, const QByteArray& answer) {
        if (answer.endsWith('*')) {
            QVERIFY2(body.startsWith(answer.chopped(1)), body.constData());
        } else {
            QCOMPARE(QString::fromUtf8(body), QString::fromUtf8(answer));
        }
    }

    /// Exactly one new job named `jobName` on `queue` ("default": the scheduler's default) with
    /// the copies and page size given, its id put in `found`; none when `queue` is empty.
    void expectJob(const QSet<int>& before, QString queue, const QString& jobName, int copies, QSizeF page, int& found) {
        // The name of the default queue is known only at run time, so the rows use a fixed word
        // that is replaced here.
        if (queue == QLatin1String("default")) {
            queue = m_defaultQueue;
        }
        QList<int> matching;
        for (const int id : newJobs(before)) {
            // An empty name matches any new job, which makes the check for no job as strict as it
            // can be.
            if (jobName.isEmpty() || cupstest::jobAttributes(id).name == jobName) {
                matching.append(id);
            }
        }
        // Returns before the size and copies are looked at, so rows without a job can leave those
        // columns at placeholder values. `found` keeps the caller's value.
        if (queue.isEmpty()) {
            QVERIFY2(matching.isEmpty(), "a job reached CUPS although the request failed");
            return;
        }
        // Exactly one: a job printed twice fails here just as a missing one does.
        QCOMPARE(matching.size(), 1);
        // Set before the remaining checks, so the caller can compare the answer with the real id
        // even if one of them fails.
        found = matching.first();
        const cupstest::JobAttributes job = cupstest::jobAttributes(matching.first());
        QCOMPARE(job.printer, queue);
        // Copies are an attribute of the job and do not multiply the pages: the row with two
        // copies still expects a one-page document below.
        QCOMPARE(job.copies, copies);
        const cupstest::PdfInfo pdf = cupstest::pdfInfo(cupstest::spooledDocument(matching.first()));
        QCOMPARE(pdf.pages, 1);
        QCOMPARE(pdf.title, jobName);
        // A tolerance of one point allows for rounding: 100 mm is 283.46 points, so a page stored
        // as 283 wide still passes.
        QVERIFY2(qAbs(pdf.width - page.width()) < 1.0 && qAbs(pdf.height - page.height()) < 1.0,
                 qPrintable(QStringLiteral("page %1 x %2 pt").arg(pdf.width).arg(pdf.height)));
    }

    QString m_program;
    e2e::Agent m_agent;
    QByteArray m_apiKey;
    // Filled once by initTestCase; expectJob puts it in place of the word "default".
    QString m_defaultQueue;
    QNetworkAccessManager m_client;
    testing::ImageServer m_images;
};

// Defined outside the class: moc misreads some raw strings inside a class body.
void TestEndToEnd::printRaw_data() {
    QTest::addColumn<QByteArray>("body"); // "@" stands for the label's Base64
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer"); // exact ("#": the new job's id), or a prefix when it ends in "*"
    QTest::addColumn<QString>("queue");     // the queue that gets the job; empty for none
    QTest::addColumn<QString>("jobName");   // looked for among new jobs either way
    QTest::addColumn<int>("copies");
    QTest::addColumn<QSizeF>("page"); // points

    const QSizeF label(288, 432);
    // Shows the defaults together: an empty printer means the default queue, and without a name,
    // size or copies the job gets the standard name, 4 x 6 inch paper and one copy.
    QTest::newRow("png to the current printer")
        << QByteArray(R"({"image":"@","printer":""})") << 200
        << QByteArray(R"({"status":"success","jobName":"Vornik API Job","jobId":#,"paper":{"name":"Custom.101.6x152.4mm","width":101.6,"height":152.4}})") << "default"
        << "Vornik API Job" << 1 << label;
    QTest::newRow("two copies")
        << QByteArray(R"({"image":"@","printer":"Label Printer 4x6","copies":2,"jobName":"E2E two copies"})")
        << 200 << QByteArray(R"({"status":"success","jobName":"E2E two copies","jobId":#,"paper":{"name":"Custom.101.6x152.4mm","width":101.6,"height":152.4}})") << "Label_4x6"
        << "E2E two copies" << 2 << label;
    // Whole numbers are accepted as sizes and come back as 100.0 and 150.0, while the paper name
    // writes them without decimals. In points the page is 283.46 x 425.20.
    QTest::newRow("integer width")
        << QByteArray(
               R"({"image":"@","printer":"Office Laser","width":100,"height":150,"jobName":"E2E integer width"})")
        << 200 << QByteArray(R"({"status":"success","jobName":"E2E integer width","jobId":#,"paper":{"name":"Custom.100x150mm","width":100.0,"height":150.0}})") << "Office_Laser"
        << "E2E integer width" << 1 << QSizeF(100 * 72 / 25.4, 150 * 72 / 25.4);
    // 2.0 equals a whole number but is still refused: the type of the JSON value decides, not its
    // value. The 0 copies in this row are not looked at, as no job is expected.
    QTest::newRow("copies as a real")
        << QByteArray(R"({"image":"@","printer":"","copies":2.0,"jobName":"E2E real copies"})") << 400
        << QByteArray(
               R"({"status":"error","message":"Invalid value for \"copies\": expected an integer, got a real number"})")
        << ""
        << "E2E real copies" << 0 << QSizeF();
    QTest::newRow("copies as text")
        << QByteArray(R"({"image":"@","printer":"","copies":"2","jobName":"E2E text copies"})") << 400
        << QByteArray(
               R"({"status":"error","message":"Invalid value for \"copies\": expected an integer, got a JSON string"})")
        << ""
        << "E2E text copies" << 0 << QSizeF();
    // The request is well formed, so the status is 200 and the failure stands in the body. Wrong
    // types and sizes that are not positive get 400.
    QTest::newRow("empty image") << QByteArray(
                                        R"({"image":"","printer":"Office Laser","jobName":"E2E empty"})")
                                 << 200
                                 << QByteArray(R"({"status":"error","message":"Failed to create image"})")
                                 << ""
                                 << "E2E empty" << 0 << QSizeF();
    // The message contains a closing bracket followed by a quote, which would end a plain raw
    // string early, hence the extra "x" in the delimiters.
    QTest::newRow("not JSON")
        << QByteArray("image=@") << 400
        << QByteArray(
               R"x({"status":"error","message":"The request body is not valid JSON (at line 1, column 1)"})x")
        << ""
        << "" << 0 << QSizeF();
    QTest::newRow("unknown printer")
        << QByteArray(R"({"image":"@","printer":"No Such Printer","jobName":"E2E unknown"})") << 200
        << QByteArray(R"({"status":"error","message":"Printer 'No Such Printer' not found"})") << ""
        << "E2E unknown" << 0 << QSizeF();
    // A width of 0 is an error and is not treated as a width left out, which would give the
    // default.
    QTest::newRow("zero width")
        << QByteArray(R"({"image":"@","printer":"Office Laser","width":0,"jobName":"E2E zero width"})") << 400
        << QByteArray(R"({"status":"error","message":"Paper size must be positive"})") << ""
        << "E2E zero width" << 0 << QSizeF();
    // Only the height is given, so one bad side is enough for a refusal even when the other takes
    // its default.
    QTest::newRow("negative height")
        << QByteArray(
               R"({"image":"@","printer":"Office Laser","height":-10.5,"jobName":"E2E negative height"})")
        << 400 << QByteArray(R"({"status":"error","message":"Paper size must be positive"})") << ""
        << "E2E negative height" << 0 << QSizeF();
}

void TestEndToEnd::bytesReachCupsUnchanged_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("small body") << 1024;
    // 300 KiB of data becomes 400 KiB of Base64 in the request body.
    QTest::newRow("body above the off-loop threshold") << 300 * 1024;
}

void TestEndToEnd::bytesReachCupsUnchanged() {
    QFETCH(int, size);
    QByteArray data = QByteArrayLiteral("^XA^FO50,50^FDTolvane^FS^XZ\r\n");
    // 7 is odd, so 256 steps in a row give each byte value once, and even the small body has room
    // for that. Adding i / 256 shifts the pattern by one per block: i = 0 gives 0 and i = 256
    // gives 1, so a block lost or swapped on the way would show.
    for (int i = 0; data.size() < size; ++i) {
        data.append(char((i * 7 + i / 256) & 0xff));
    }
    const QByteArray name = "Bytes " + QByteArray::number(size);
    const QByteArray body =
        R"({"printer":"Label Printer 4x6","jobName":")" + name + R"(","data":")" + data.toBase64() + R"("})";
    const QSet<int> before = jobIdSet();
    const HttpReply reply = post(QStringLiteral("/v1/print/bytes"), body);
    QCOMPARE(reply.status, 200);
    const QList<int> jobs = newJobs(before);
    QCOMPARE(jobs.size(), 1);
    // Raw bytes have no page size, so this answer carries no "paper" member, unlike those of the
    // image and text routes.
    expectAnswer(reply.body, R"({"status":"success","jobName":")" + name + R"(","jobId":)" +
                                 QByteArray::number(jobs.first()) + "}");
    QCOMPARE(cupstest::jobAttributes(jobs.first()).printer, QStringLiteral("Label_4x6"));
    QFile spooled(cupstest::spooledDocument(jobs.first()));
    QVERIFY2(spooled.open(QIODevice::ReadOnly), qPrintable(spooled.fileName()));
    const QByteArray received = spooled.readAll();
    // The sizes are compared first because two numbers explain a failure better than up to 300 KiB
    // of bytes would.
    QCOMPARE(received.size(), data.size());
    QVERIFY(received == data);
}

void TestEndToEnd::textReachesCupsAsText() {
    const QByteArray text = QStringLiteral("Lieferschein 7\nÄpfel × 3\n").toUtf8();
    const QSet<int> before = jobIdSet();
    const HttpReply reply = post(
        QStringLiteral("/v1/print/text"),
        R"({"text":"Lieferschein 7\n\u00c4pfel \u00d7 3\n","printer":"Office Laser","width":210,"height":297,"jobName":"E2E text"})");
    QCOMPARE(reply.status, 200);
    const QList<int> jobs = newJobs(before);
    QCOMPARE(jobs.size(), 1);
    // 210 x 297 mm is recognised as a standard size and reported as "A4", not under a "Custom."
    // name, and the job's media attribute checked below must agree.
    expectAnswer(reply.body, R"({"status":"success","jobName":"E2E text","jobId":)" +
                                 QByteArray::number(jobs.first()) +
                                 R"(,"paper":{"name":"A4","width":210.0,"height":297.0}})");
    QFile spooled(cupstest::spooledDocument(jobs.first()));
    QVERIFY2(spooled.open(QIODevice::ReadOnly), qPrintable(spooled.fileName()));
    QCOMPARE(spooled.readAll(), text);
    QCOMPARE(cupstest::jobAttributes(jobs.first()).media, QStringLiteral("A4"));
}

// Labels and a PDF's chosen pages through the real program: one job, its pages in the order
// given, each on its paper; a bad document makes none.
void TestEndToEnd::batchIsOneJobInOrder() {
    // Three pages told apart by their sizes (points).
    QByteArray pdf;
    {
        // The inner block ends the painter, writer and buffer before `pdf` is read, so the
        // document in it is complete.
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        const QList<QSizeF> sizes{{200, 300}, {300, 200}, {400, 400}};
        // The first page begins with the painter, so its size has to be set before that.
        // ExactMatch keeps Qt from replacing the size with a similar standard one.
        writer.setPageSize(QPageSize(sizes.first(), QPageSize::Point, {}, QPageSize::ExactMatch));
        QPainter painter(&writer);
        // Starts at 1 because the first page already exists. A new size applies from the next page
        // on, so it is set before newPage.
        for (qsizetype i = 1; i < sizes.size(); ++i) {
            writer.setPageSize(QPageSize(sizes.at(i), QPageSize::Point, {}, QPageSize::ExactMatch));
            writer.newPage();
        }
        painter.end();
    }
    const QByteArray label = m_images.image.toBase64();
    // Three documents with different sources of paper: a label with the default size, a PDF whose
    // pages 3 and 1 are asked for in that order, and a label with a size of its own.
    const QByteArray body = R"({"printer":"Office Laser","jobName":"E2E batch","documents":[)"
                            R"({"kind":"image","image":")" +
                            label +
                            R"("},)"
                            R"({"kind":"pdf","pdf":")" +
                            pdf.toBase64() +
                            R"(","pages":"3,1"},)"
                            R"({"kind":"image","image":")" +
                            label + R"(","width":210,"height":148}]})";
    const QSet<int> before = jobIdSet();
    const HttpReply reply = post(QStringLiteral("/v1/print/batch"), body);
    QCOMPARE(reply.status, 200);
    const QList<int> jobs = newJobs(before);
    QCOMPARE(jobs.size(), 1);
    // The paper reported is that of the first document. Pages add up to 1 + 2 + 1 = 4.
    expectAnswer(
        reply.body,
        R"({"status":"success","jobName":"E2E batch","jobId":)" + QByteArray::number(jobs.first()) +
            R"(,"paper":{"name":"Custom.101.6x152.4mm","width":101.6,"height":152.4},"documents":3,"pages":4})");
    // pdfinfo lists the size of single pages only when given a range. The range goes up to 9, past
    // the four pages expected, so a surplus page would show up too.
    const QString out = cupstest::runTool(QStringLiteral("pdfinfo"),
                                          {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                           QStringLiteral("9"), cupstest::spooledDocument(jobs.first())})
                            .out;
    static const QRegularExpression line(QStringLiteral("Page +\\d+ size: +([0-9.]+) x ([0-9.]+) pts"));
    QStringList sizes;
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Rounded to whole points, so that 210 x 148 mm, which is 595.28 x 419.53 points, reads as
        // "595x420".
        sizes << QStringLiteral("%1x%2")
                     .arg(qRound(match.captured(1).toDouble()))
                     .arg(qRound(match.captured(2).toDouble()));
    }
    // The order proves the selection "3,1": page 3 at 400 x 400 comes before page 1 at 200 x 300,
    // and page 2 is absent.
    QCOMPARE(sizes, (QStringList{"288x432", "400x400", "200x300", "595x420"}));

    // The first document is good and the second is not, so the refusal must cover the whole batch.
    // The index in the message counts from 0, hence documents[1].
    const QByteArray bad = R"({"printer":"Office Laser","documents":[{"kind":"image","image":")" + label +
                           R"("},{"kind":"image","image":"JVBERi0xLjQ="}]})";
    const HttpReply refused = post(QStringLiteral("/v1/print/batch"), bad);
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.body,
             QByteArray(R"({"status":"error","message":"documents[1]: the image is not a PNG or JPEG"})"));
    // The snapshot dates from before the first batch, so the one job counted is that batch's, and
    // the refused one added none.
    QCOMPARE(newJobs(before).size(), 1);
}

// 500 labels in one batch: the agent holds the body, the decoded labels and their pages, never
// the labels' pixels (500 decoded 400 x 600 labels would be 480 MB).
void TestEndToEnd::largestBatchStaysWithinMemory() {
    QByteArray body = R"({"printer":"Büro Drucker","jobName":"E2E 500","documents":[)";
    const QByteArray label = labelPng().toBase64();
    for (int i = 0; i < 500; ++i) {
        body += (i > 0 ? "," : "") + QByteArray(R"({"kind":"image","image":")") + label + R"("})";
    }
    body += "]}";
    // The queue is stopped: the job waits, and its 500 pages keep no filter busy.
    QCOMPARE(cupstest::runTool(QStringLiteral("cupsdisable"), {QStringLiteral("Buero")}).exitCode, 0);
    // Starts the queue again however the function is left, since a failed check returns early and
    // would leave it stopped for the tests that follow.
    const auto enable =
        qScopeGuard([] { cupstest::runTool(QStringLiteral("cupsenable"), {QStringLiteral("Buero")}); });
    // The larger of the peak and the current size is the starting point, so growth is measured
    // from the highest level already reached.
    const qint64 before =
        std::max(e2e::statusKb(m_agent.pid(), "VmHWM"), e2e::statusKb(m_agent.pid(), "VmRSS"));
    const QSet<int> jobsBefore = jobIdSet();
    const HttpReply reply = post(QStringLiteral("/v1/print/batch"), body);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value("documents", 0), 500);
    QCOMPARE(reply.json().value("pages", 0), 500);
    const QList<int> jobs = newJobs(jobsBefore);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(cupstest::pdfInfo(cupstest::spooledDocument(jobs.first())).pages, 500);
    // Cancelled before the guard starts the queue again, or the 500 pages would then be printed.
    cupstest::runTool(QStringLiteral("cancel"), {QString::number(jobs.first())});
    // VmHWM is a high-water mark that does not fall when memory is freed, so reading it after the
    // request still shows the peak during it.
    const qint64 peak = e2e::statusKb(m_agent.pid(), "VmHWM");
    const qint64 bodyKb = body.size() / 1024;
    qInfo("500-label batch: body %lld KiB; agent peak %lld KiB, %lld KiB before", bodyKb, peak, before);
    // The limit grows with the body: one of 2,000 KiB would allow 16,000 + 65,536 = 81,536 KiB.
    // Holding the pixels of 500 decoded labels would take about 468,750 KiB.
    QVERIFY2(peak - before < 8 * bodyKb + 64 * 1024,
             qPrintable(
                 QStringLiteral("peak grew by %1 KiB for a body of %2 KiB").arg(peak - before).arg(bodyKb)));
}

void TestEndToEnd::refusedPrintLeavesTheAgentServing() {
    const QByteArray body = R"({"image":")" + m_images.image.toBase64() + R"(","printer":"plain_queue","jobName":"E2E refused"})";
    // cupsreject makes the queue turn new jobs away, while cupsdisable, used for the large batch,
    // accepts them and lets them wait.
    QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/cupsreject"), {QStringLiteral("plain_queue")}).exitCode, 0);
    const QSet<int> before = jobIdSet();
    const HttpReply refused = post(QStringLiteral("/v1/print/raw"), body);
    // The queue is opened again before the first check on the answer, so a failure below does not
    // leave it refusing jobs.
    cupstest::runTool(QStringLiteral("/usr/sbin/cupsaccept"), {QStringLiteral("plain_queue")});
    QCOMPARE(refused.status, 200);
    QCOMPARE(refused.body, QByteArray(R"({"status":"error","message":"Print operation failed to start"})"));
    QCOMPARE(newJobs(before), QList<int>());
    // The caller gets a general message and the scheduler's reason goes to the log. That log comes
    // from another process and may arrive after the answer, so the check is repeated for a while.
    QTRY_VERIFY(m_agent.output().contains(QStringLiteral("Print to 'plain_queue' failed: Destination \"plain_queue\" is not accepting jobs.")));

    const HttpReply accepted = post(QStringLiteral("/v1/print/raw"), body);
    // The same body now succeeds. The snapshot was taken before both requests, so a single job
    // also shows that the refused print was not queued later.
    QCOMPARE(newJobs(before).size(), 1);
    QCOMPARE(accepted.json().value("jobId", 0), newJobs(before).first());
}

void TestEndToEnd::printWithTheSchedulerDown() {
    // CUPS_SERVER points this agent at a free local port instead of the private scheduler. It
    // needs its own process because the shared agent must keep its connection to the real one.
    e2e::Agent lonely;
    QVERIFY2(lonely.start(m_program, {{QStringLiteral("CUPS_SERVER"),
                                       QStringLiteral("127.0.0.1:%1").arg(e2e::freePort())}}),
             qPrintable(lonely.output()));
    QNetworkAccessManager manager;
    const QByteArray body = R"({"image":")" + m_images.image.toBase64() + R"(","printer":"Office Laser"})";
    const HttpReply reply = e2e::fetch(manager, "POST", lonely.url(QStringLiteral("/v1/print/raw")), m_apiKey, body);
    QCOMPARE(reply.status, 503);
    QCOMPARE(reply.body, QByteArray(R"({"status":"error","message":"CUPS scheduler unavailable"})"));
    // The status route must still answer after the failed print, which shows that it does not
    // depend on the scheduler being reachable.
    QCOMPARE(e2e::fetch(manager, "GET", lonely.url(QStringLiteral("/status")), m_apiKey).status, 200);
}

int main(int argc, char** argv) {
    return e2e::runWithProgram<TestEndToEnd>(argc, argv);
}

#include "tst_e2e_print.moc"
