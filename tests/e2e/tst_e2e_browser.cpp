// A real browser against the real program: a page from another loopback origin lists the
// printers and prints a label through the agent; the CORS pre-flights must let it.

#include "cups_test_support.h"
#include "e2e_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>

#include <functional>
#include <memory>

using e2e::Json;

namespace {

/// Serves the page (and what it loads) on an origin of its own: path -> (content type, bytes).
class PageServer : public QObject {
public:
    // Adding the page here also starts the server, so url() gives a usable address as soon as the
    // object exists. A default-constructed PageServer has no port until its first add().
    explicit PageServer(QByteArray page) { add("/", "text/html; charset=utf-8", std::move(page)); }
    PageServer() = default;

    /// GET /control/NAME runs `action(NAME)` in the test's loop, then answers 200: how a page asks
    /// the test to do something to the agent at the point it has reached.
    void onControl(std::function<void(const QByteArray&)> action) { m_control = std::move(action); }

    // Registers the bytes for `path`, replacing an earlier entry with the same path. The first
    // call also starts listening and wires up the request handling; later calls stop after the
    // insert, so files can be added while the server runs. The handler looks paths up in m_files
    // as requests arrive, which is why a late addition is served too.
    void add(const QByteArray& path, const QByteArray& type, QByteArray bytes) {
        m_files.insert(path, {type, std::move(bytes)});
        if (m_server.isListening()) {
            return;
        }
        // Port 0 lets the system pick a free port, so the page's origin differs from the agent's
        // by its port and parallel runs do not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained. The sockets are children of m_server and go away with it.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    if (!request.contains("\r\n\r\n")) {
                        return; // the browser's requests fit one read here; wait for the end
                    }
                    // Takes the target out of the request line: "GET /control/restart?x=1
                    // HTTP/1.1" splits at spaces to "/control/restart?x=1", then at '?' to
                    // "/control/restart". value() gives an empty array when a piece is missing, so
                    // a malformed line ends in the 404 below instead of an index error.
                    const QByteArray path =
                        request.split(' ').value(1).split('?').value(0).split('#').value(0);
                    // "/control/" has nine characters, so mid(9) leaves the bare name, such as
                    // "restart". The action runs to its end before the answer is written: a page
                    // that awaits this request knows that the change to the agent has been made.
                    // With no action set, the path is looked up like a file.
                    if (path.startsWith("/control/") && m_control) {
                        m_control(path.mid(9));
                        // The connection stays open after the answer, so the zero length is what
                        // tells the browser that it is complete. no-store keeps a repeated control
                        // request from being answered out of the browser's cache without reaching
                        // the action.
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n");
                        return;
                    }
                    const auto file = m_files.constFind(path);
                    if (file == m_files.cend()) {
                        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                        return;
                    }
                    // Content-Length counts the stored bytes, not characters, so text with umlauts
                    // and binary files such as the PNG both arrive whole.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + file->first + "\r\nContent-Length: " +
                                  QByteArray::number(file->second.size()) + "\r\n\r\n" + file->second);
                });
            }
        });
    }
    // Valid after the first add(), since the port is unknown before then. The tests append '#' and
    // their parameters; a browser does not send a fragment to the server, so the API key in it
    // never shows up in a request to this class.
    [[nodiscard]] QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> m_files;
    std::function<void(const QByteArray&)> m_control;
};

// An unreadable file gives an empty array, the same as an empty file. PageServer then serves it
// with status 200 and length 0, so the failure shows in the page's result rather than here.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray smallPdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // The page size has to be set before the painter begins, or it would not apply to this first
    // and only page.
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 100), QStringLiteral("Label"));
    // Ending the painter writes the closing parts of the PDF into `bytes`. Without it the return
    // value would be taken while the document is still incomplete.
    painter.end();
    return bytes;
}

/// Runs cors.mjs on `url` (given through the environment: it carries an API key) and gives what
/// the page left in window.labelShopResult, or fails.
Json runPage(const QString& url, QString* failure) {
    const QString browserDir = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/e2e/browser");
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVANE_PAGE_URL"), url);
    node.setProcessEnvironment(env);
    node.setWorkingDirectory(browserDir);
    // `node` is looked up through PATH, and the script name is relative to the working directory
    // set above.
    node.start(QStringLiteral("node"), {QStringLiteral("cors.mjs")});
    if (!node.waitForStarted(10000)) {
        *failure = QStringLiteral("node did not start");
        return {};
    }
    // The page server and the agent live in this loop and in the agent: keep the loop turning.
    QElapsedTimer clock;
    clock.start();
    // waitForFinished() would block this thread, and the page server could then answer nothing.
    // After two minutes the loop gives up, and the check below tells a hung script from a finished
    // one.
    while (node.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
        QTest::qWait(50);
    }
    // Read before the process may be killed, so that a script that hangs still leaves its messages
    // in `failure`.
    const QByteArray diagnostics = node.readAllStandardError();
    if (node.state() != QProcess::NotRunning || node.exitCode() != 0) {
        node.kill();
        *failure = QString::fromUtf8(diagnostics);
        // An empty Json is null, not an object; callers test is_object() and then show `failure`.
        return {};
    }
    // The last argument turns parse exceptions off: bad output becomes a discarded value, which
    // fails is_object() like null does. The script's standard output must therefore be one JSON
    // document, with diagnostics kept on standard error.
    const Json result = Json::parse(node.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
    if (!result.is_object()) {
        *failure = QString::fromUtf8(diagnostics);
    }
    return result;
}

// Encodes one value for the page's fragment, so that '&', '=', '#' or '+' inside it cannot be read
// as a separator. The text is encoded as UTF-8 first: "Büro Drucker" becomes
// "B%C3%BCro%20Drucker", which is plain ASCII and loses nothing in fromLatin1.
QString fragmentValue(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A black 60 x 90 image. Its 2:3 shape is that of the 101.6 x 152.4 mm paper the first test
// expects.
QByteArray smallPng() {
    QImage image(60, 90, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Each test starts its own agent and page server, so the tests share no agent state. What they do
// share is the scheduler and this process's environment, which is why job names carry a timestamp
// and a stopped queue is enabled again.
class TestBrowser : public QObject {
    Q_OBJECT
public:
    explicit TestBrowser(QString program)
        : m_program(std::move(program)) {}

private Q_SLOTS:
    void pageOnAnotherOriginListsAndPrints() {
        REQUIRE_E2E_FIXTURES();
        const QString browserDir = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/e2e/browser");
        if (!QFile::exists(browserDir + QStringLiteral("/node_modules/playwright-core/package.json")) ||
            !QFile::exists(QStringLiteral("/usr/bin/chromium"))) {
            const char* why = "playwright-core or /usr/bin/chromium missing: run npm ci in tests/e2e/browser";
            // In CI a missing browser is a failure, so the test cannot drop out of the run
            // unnoticed; on a developer's machine it is a skip.
            if (qEnvironmentVariable("CI") == QLatin1String("true")) {
                QFAIL(why);
            }
            QSKIP(why);
        }

        const QByteArray apiKey = e2e::makeApiKey(e2e::validToken());
        QVERIFY(!apiKey.isEmpty());
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        // Set for this process, so that the CUPS calls and tools used by the checks below take
        // their client settings from the agent's home and not from the user's. The agent is
        // already running and keeps the environment it was started with; node, started later,
        // inherits these values.
        qputenv("HOME", agent.home().toLocal8Bit());
        qputenv("CUPS_SERVERROOT", agent.home().toLocal8Bit());

        QFile pageFile(browserDir + QStringLiteral("/page.html"));
        QVERIFY(pageFile.open(QIODevice::ReadOnly));
        PageServer pages(pageFile.readAll());
        // The milliseconds make the name unique to this run, so the search through the scheduler's
        // jobs cannot find an older label.
        const QString jobName = QStringLiteral("Browser label %1").arg(QDateTime::currentMSecsSinceEpoch());
        // The four values go into one arg() call on purpose. It replaces the markers in a single
        // pass, whereas chained calls would take the "%3" and "%2" in an encoded "%3A%2F%2F" for
        // further markers and corrupt the address.
        const QString fragment =
            QStringLiteral("agent=%1&key=%2&image=%3&job=%4")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(agent.url(QString()))),
                     QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(apiKey))),
                     QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(smallPng().toBase64()))),
                     QString::fromLatin1(QUrl::toPercentEncoding(jobName)));

        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE_PAGE_URL"), pages.url() + QLatin1Char('#') + fragment);
        node.setProcessEnvironment(env);
        node.setWorkingDirectory(browserDir);
        node.start(QStringLiteral("node"), {QStringLiteral("cors.mjs")});
        QVERIFY(node.waitForStarted(10000));
        // The page server and the agent live in this loop and in the agent: keep the loop turning.
        QTRY_VERIFY_WITH_TIMEOUT(node.state() == QProcess::NotRunning, 120000);
        const QByteArray diagnostics = node.readAllStandardError();
        QVERIFY2(node.exitCode() == 0, diagnostics.constData());
        const Json result = Json::parse(node.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
        QVERIFY2(result.is_object(), diagnostics.constData());
        QVERIFY2(!result.contains("error"), result.dump().c_str());

        QCOMPARE(result["printers"]["status"].get<int>(), 200);
        QCOMPARE(result["printers"]["body"]["status"].get<std::string>(), std::string("success"));
        QVERIFY(!result["printers"]["body"]["printers"].empty());
        QCOMPARE(result["print"]["status"].get<int>(), 200);
        int printed = 0;
        // Looks for the job by name on the scheduler's side, without using the id the agent
        // reported. Job ids start at 1, so 0 means that none matched. The comparison below then
        // proves that the agent's jobId is this very job.
        for (const int id : cupstest::jobIds()) {
            printed = cupstest::jobAttributes(id).name == jobName ? id : printed;
        }
        QVERIFY2(printed != 0, "the browser's label did not reach CUPS");
        // The whole body is compared, so an extra or missing field fails as well as a wrong value.
        // The paper is 4 x 6 inches in millimetres: 4 x 25.4 = 101.6 and 6 x 25.4 = 152.4.
        const Json expectedPrint = {
            {"status", "success"},
            {"jobName", jobName.toStdString()},
            {"jobId", printed},
            {"paper", {{"name", "Custom.101.6x152.4mm"}, {"width", 101.6}, {"height", 152.4}}}};
        QCOMPARE(QString::fromStdString(result["print"]["body"].dump()),
                 QString::fromStdString(expectedPrint.dump()));

        // The browser did ask first: one pre-flight per route, answered 200 without a key.
        const QString log = agent.output();
        for (const char* path : {"/v1/printers", "/v1/print/raw"}) {
            // Matches a log line such as "OPTIONS  [200] /v1/printers"; " +" accepts whatever
            // padding follows the method. The brackets are escaped because they would otherwise
            // form a character class.
            const QRegularExpression preflight(
                QStringLiteral("OPTIONS +\\[200\\] %1").arg(QLatin1String(path)));
            QVERIFY2(log.contains(preflight), qPrintable(log));
        }
    }

    // The browser client (clients/js) on a page of another origin: every method against the
    // real agent and scheduler, its errors with status and message (or a plain explanation
    // where the browser hides the answer), and an events() loop that sees a print complete.
    void clientMethodsErrorsAndEvents() {
        REQUIRE_E2E_FIXTURES();
        const QByteArray apiKey = e2e::makeApiKey(e2e::validToken());
        QVERIFY(!apiKey.isEmpty());
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        // The same agent that lists only an origin this page is not on.
        e2e::Agent strictAgent;
        QVERIFY2(strictAgent.start(m_program, {{QStringLiteral("TOLVANE_ALLOWED_ORIGINS"),
                                                QStringLiteral("https://shop.example")}}),
                 qPrintable(strictAgent.output()));
        qputenv("HOME", agent.home().toLocal8Bit());
        qputenv("CUPS_SERVERROOT", agent.home().toLocal8Bit());
        // The scheduler's tools need the queue name, while the page is given the display name
        // "Büro Drucker" for its `stopped` parameter.
        const QString stopped = QStringLiteral("Buero");
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/cupsdisable"), {stopped}).exitCode, 0);
        // A failed check returns from the method at once, so the guard is what enables the queue
        // again on every way out. `stopped` is declared before it and is still alive when the
        // guard runs.
        const auto enableAgain =
            qScopeGuard([&stopped] { cupstest::runTool(QStringLiteral("/usr/sbin/cupsenable"), {stopped}); });

        PageServer pages;
        pages.add("/", "text/html; charset=utf-8",
                  fileBytes(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/e2e/browser/client.html")));
        pages.add("/tolvane.js", "text/javascript; charset=utf-8",
                  fileBytes(QStringLiteral(TOLVANE_SOURCE_DIR "/clients/js/src/tolvane.js")));
        pages.add("/label.png", "image/png", smallPng());
        pages.add("/label.pdf", "application/pdf", smallPdf());
        const QString jobName = QStringLiteral("Client %1").arg(QDateTime::currentMSecsSinceEpoch());
        // `closed` is an address where this test starts no agent, and `strictAgent` one whose
        // agent does not list the page's origin. All seven values go into one arg() call, because
        // the encoded ones contain sequences like "%3".
        const QString fragment =
            QStringLiteral("agent=%1&key=%2&printer=%3&stopped=%4&job=%5&closed=%6&strictAgent=%7")
                .arg(fragmentValue(agent.url(QString())), fragmentValue(QString::fromLatin1(apiKey)),
                     fragmentValue(QStringLiteral("Office Laser")),
                     fragmentValue(QStringLiteral("Büro Drucker")), fragmentValue(jobName),
                     fragmentValue(QStringLiteral("http://127.0.0.1:%1").arg(e2e::freePort())),
                     fragmentValue(strictAgent.url(QString())));
        QString failure;
        const Json result = runPage(pages.url() + QLatin1Char('#') + fragment, &failure);
        QVERIFY2(result.is_object(), qPrintable(failure));
        QVERIFY2(!result.contains("error"), result.dump().c_str());
        // Shortcuts into the page's result, which holds one entry per step. `result` is const, so
        // a lookup cannot create a missing key: the step and its "value" or "error" must be there.
        // They return references into `result` and copy nothing.
        const auto value = [&result](const char* step) -> const Json& { return result[step]["value"]; };
        const auto error = [&result](const char* step) -> const Json& { return result[step]["error"]; };
        // These steps must have succeeded before their values are read below. Steps that are meant
        // to fail are left out here and checked through error().
        for (const char* step : {"printers", "paperSizes", "printImage", "printUrl", "printPdf", "printBatch",
                                 "printBytes", "job", "printToStopped", "cancel", "eventsLoop"}) {
            QVERIFY2(result[step]["ok"] == true, (std::string(step) + ": " + result[step].dump()).c_str());
        }
        QVERIFY(!value("printers").empty());
        QVERIFY(value("printers")[0].contains("cupsName"));
        QVERIFY(!value("paperSizes").empty());
        for (const char* step : {"printImage", "printUrl", "printPdf", "printBatch", "printBytes"}) {
            QVERIFY2(value(step)["jobId"].get<int>() > 0, step);
            // A positive id alone could be made up by the client or the agent; the scheduler must
            // know the job too.
            QVERIFY2(cupstest::jobIds().contains(value(step)["jobId"].get<int>()), step);
        }
        QCOMPARE(cupstest::jobAttributes(value("printPdf")["jobId"].get<int>()).name,
                 jobName + QStringLiteral(" pdf"));
        // A batch from the browser: Blobs and an ArrayBuffer in one call, one job.
        QCOMPARE_JSON(value("printBatch")["documents"], 3);
        QCOMPARE_JSON(value("printBatch")["pages"], 4);
        QCOMPARE(cupstest::jobAttributes(value("printBatch")["jobId"].get<int>()).name,
                 jobName + QStringLiteral(" batch"));
        // The job fetched by id is the one printBytes created. The events check at the end relies
        // on that same job.
        QCOMPARE_JSON(value("job")["id"], value("printBytes")["jobId"]);
        QCOMPARE_JSON(value("cancel")["state"], "canceled");

        // Errors: the agent's status and message, or the client's explanation.
        QCOMPARE_JSON(error("cancelFinished")["isTolvaneError"], true);
        // Cancelling a job that has already ended is a conflict with its state, hence 409 and not
        // a success.
        QCOMPARE_JSON(error("cancelFinished")["status"], 409);
        // A failed print is answered with HTTP status 200 and the failure in the body, so the
        // client has to look past the status to raise this error. The reason "print" sets it apart
        // from transport and key errors.
        QCOMPARE_JSON(error("printError")["status"], 200);
        QCOMPARE_JSON(error("printError")["reason"], "print");
        QVERIFY2(error("printError")["agentMessage"].get<std::string>().find("No Such Printer") !=
                     std::string::npos,
                 error("printError").dump().c_str());
        QCOMPARE_JSON(error("refusedKey")["isTolvaneError"], true);
        QCOMPARE_JSON(error("refusedKey")["name"], "TolvaneError");
        QCOMPARE_JSON(error("refusedKey")["status"], 401);
        QCOMPARE_JSON(error("refusedKey")["agentMessage"], "Invalid Vornik API Key or Token");
        QCOMPARE_JSON(error("refusedKey")["message"], "Invalid Vornik API Key or Token");
        QCOMPARE_JSON(error("agentNotRunning")["reason"], "agent-unreachable");
        // No HTTP answer arrived at all, so there is no real status to report and the client gives
        // 0.
        QCOMPARE_JSON(error("agentNotRunning")["status"], 0);
        // The browser withholds the refused answer from the page, so the client has to supply its
        // own text. It must name the setting that the user has to change.
        QCOMPARE_JSON(error("originRefused")["reason"], "origin-refused");
        QVERIFY2(error("originRefused")["message"].get<std::string>().find("allowedOrigins") !=
                     std::string::npos,
                 error("originRefused").dump().c_str());

        // The loop saw the bytes job complete, as this agent's job, with its name.
        const Json& completed = value("eventsLoop")["completed"];
        QCOMPARE_JSON(completed["type"], "job");
        QCOMPARE_JSON(completed["data"]["jobId"], value("printBytes")["jobId"]);
        QCOMPARE_JSON(completed["data"]["state"], "completed");
        QCOMPARE_JSON(completed["data"]["name"], (jobName + QStringLiteral(" bytes")).toStdString());
        QCOMPARE_JSON(completed["data"]["printer"], "Office Laser");
        QVERIFY(!completed["id"].get<std::string>().empty());
    }

    // events() in a real browser when the agent goes away and comes back: a plain restart is
    // told to the page (disconnected, then reconnected within the 5 s cap of the agent being
    // back); an agent back with the page's origin no longer listed, or refusing the key, ends the
    // loop with that error instead of retrying without a word.
    void eventsTellTheLostAgent() {
        REQUIRE_E2E_FIXTURES();
        const QByteArray apiKey = e2e::makeApiKey(e2e::validToken());
        QVERIFY(!apiKey.isEmpty());
        // The port is chosen once and used for every restart, since the page keeps the agent
        // address it was given at the start.
        const quint16 port = e2e::freePort();
        // Held by pointer so that the control action can destroy the running agent and put a new
        // one in its place.
        auto agent = std::make_unique<e2e::Agent>();
        QVERIFY2(agent->start(m_program, {}, port), qPrintable(agent->output()));
        QString otherAppKey;
        {
            // Creates an application key other than the one the API key was made for. An agent
            // started with it refuses that API key, which is the "keyRefused" case.
            QProcess php;
            php.start(QStringLiteral("php"),
                      {QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/keys/make-key.php"),
                       QStringLiteral("--new-app-key")});
            QVERIFY(php.waitForFinished(30000) && php.exitCode() == 0);
            otherAppKey = QString::fromLatin1(php.readAllStandardOutput().trimmed());
        }
        QVERIFY(otherAppKey.startsWith(u"base64:"));

        PageServer pages;
        pages.add("/", "text/html; charset=utf-8",
                  fileBytes(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/e2e/browser/events.html")));
        pages.add("/tolvane.js", "text/javascript; charset=utf-8",
                  fileBytes(QStringLiteral(TOLVANE_SOURCE_DIR "/clients/js/src/tolvane.js")));
        // A failed check inside the action would leave the action but not the test, so start
        // failures are collected here and tested once the page is done.
        QStringList restartFailures;
        // Captures by reference: it runs while runPage() turns the event loop, when the locals it
        // uses are all alive. `settings` starts empty on every call, so changes do not add up:
        // "keyRefused" starts without the origin limit of "originRemoved".
        pages.onControl([&](const QByteArray& name) {
            agent.reset(); // stops it: its streams end ("reset" starts it again as it was)
            QHash<QString, QString> settings;
            if (name == "restart") {
                QTest::qWait(6000); // long enough for the client's back-off to grow past its cap
            } else if (name == "originRemoved") {
                settings.insert(QStringLiteral("TOLVANE_ALLOWED_ORIGINS"),
                                QStringLiteral("https://shop.example"));
            } else if (name == "keyRefused") {
                settings.insert(QStringLiteral("TOLVANE_APPLICATION_KEY"), otherAppKey);
            }
            agent = std::make_unique<e2e::Agent>();
            if (!agent->start(m_program, settings, port)) {
                restartFailures << QString::fromLatin1(name) + QStringLiteral(": ") + agent->output();
            }
        });
        const QString fragment = QStringLiteral("agent=%1&key=%2")
                                     .arg(fragmentValue(QStringLiteral("http://127.0.0.1:%1").arg(port)),
                                          fragmentValue(QString::fromLatin1(apiKey)));
        QString failure;
        // Not const, unlike the result in the test above: looking up a missing key inserts null,
        // so an absent step fails its comparison and does not break the lookup.
        Json result = runPage(pages.url() + QLatin1Char('#') + fragment, &failure);
        // Checked first, because an agent that did not come back would also spoil the page's
        // result and hide the cause.
        QVERIFY2(restartFailures.isEmpty(), qPrintable(restartFailures.join(u'\n')));
        QVERIFY2(result.is_object(), qPrintable(failure));
        QVERIFY2(!result.contains("error"), result.dump().c_str());

        Json& restart = result["restart"];
        // Requires exactly two events before the entries 0 and 1 are read.
        QVERIFY2(restart["outcome"]["ended"] == "reconnected" && restart["seen"].size() == 2,
                 restart.dump().c_str());
        QCOMPARE_JSON(restart["seen"][0]["type"], "disconnected");
        QCOMPARE_JSON(restart["seen"][0]["data"]["reason"], "closed");
        QCOMPARE_JSON(restart["seen"][1]["type"], "reconnected");
        // "connected" is in the states but not among the events seen, so the first connection is
        // confirmed here.
        QCOMPARE_JSON(restart["states"], Json::array({"connected", "disconnected", "reconnected"}));
        // Allows 500 ms over the 5 s cap for the connection itself. The type is tested first,
        // because get<int>() throws on null.
        QVERIFY2(restart["reconnectedAfterMs"].is_number() &&
                     restart["reconnectedAfterMs"].get<int>() <= 5500,
                 restart.dump().c_str());

        // Both cases begin like a plain restart, with a "disconnected" event; the difference is
        // that the loop then ends with an error.
        for (const char* name : {"originRemoved", "keyRefused"}) {
            Json& refused = result[name];
            QCOMPARE_JSON(refused["seen"][0]["type"], "disconnected");
            QVERIFY2(refused["outcome"]["ended"] == "error", refused.dump().c_str());
            QCOMPARE_JSON(refused["outcome"]["error"]["isTolvaneError"], true);
        }
        // The refused origin is recognised by the client's own reason, whereas the refused key
        // comes with the agent's readable status and message.
        QCOMPARE_JSON(result["originRemoved"]["outcome"]["error"]["reason"], "origin-refused");
        QCOMPARE_JSON(result["keyRefused"]["outcome"]["error"]["status"], 401);
        QCOMPARE_JSON(result["keyRefused"]["outcome"]["error"]["agentMessage"],
                      "Invalid Vornik API Key or Token");
    }

private:
    QString m_program;
};

int main(int argc, char** argv) {
    const QString browserDir = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/e2e/browser");
    // The same two files are looked for as in the first test, so the checks must change together.
    // The other two tests call runPage() without a check of their own. An empty text passed on
    // below stands for nothing missing.
    const bool tooling = QFile::exists(browserDir + QStringLiteral("/node_modules/playwright-core/package.json")) &&
                         QFile::exists(QStringLiteral("/usr/bin/chromium"));
    return e2e::runWithProgram<TestBrowser>(
        argc, argv,
        tooling ? QString() : QStringLiteral("playwright-core or /usr/bin/chromium missing: run npm ci in tests/e2e/browser"));
}

#include "tst_e2e_browser.moc"
