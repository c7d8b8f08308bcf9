// The agent's server as a client sees it: start-up texts, the route table behind the request log,
// CORS and API-key stages, exact answers on the wire, and the request log line on standard output.
#include "tst_server_support.h"

#include "raw_client.h"

#include "app/api/envelope.h"
#include "app/api/middleware.h"
#include "app/api/route_table.h"
#include "app/api/server.h"

#include "http/server.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <stdexcept>

using testing::Answer;
using testing::Send;

namespace {

// One answer as wire() checks it: status and body must match exactly, a listed header must occur
// once with its value, and a name in `absent` must not occur at all.
struct Expected {
    int status;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers{}; // present with these values
    QList<QByteArray> absent{};                          // headers that must not be there
};

struct LogEntry {
    QString method;
    int status;
    QString target;
};

// One connection: what is sent, the answers and log lines that must follow, and whether the server
// ends the connection. An empty `log` is a claim too, since wire() compares the number of entries:
// the request must leave no log line.
struct WireCase {
    QList<Send> sends;
    QList<Expected> answers;
    QList<LogEntry> log{};  // request log lines, in order
    // Handed to exchange(). True marks the answer to a HEAD request, whose content-length
    // announces bytes that are not sent.
    QList<bool> head{};
    bool closes = false;
};

// The CORS headers of an answer when no origin list is set, or when the request names no origin.
const QList<std::pair<QByteArray, QByteArray>> kCors{
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
    {"Access-Control-Allow-Headers", "Origin, Content-Type, x-api-key, Authorization, Last-Event-ID"}};

// The headers of a JSON envelope answer: content type, engine version and CORS. The plain-text 404
// answers are checked against a list of their own, without the engine header.
QList<std::pair<QByteArray, QByteArray>> envelopeHeaders(const QByteArray& contentType = "application/json") {
    return QList<std::pair<QByteArray, QByteArray>>{{"content-type", contentType}, {"X-Vornik-Engine", "v1.0.0"}} + kCors;
}

// Bodies are compared byte for byte, so key order and the lack of spaces are part of what is
// tested.
const QByteArray kStatusBody = R"({"status":"active","product":"Vornik SaaS Engine","version":"1.0.0"})";
const QByteArray kMissing = R"({"status":"unauthorized","message":"Missing API Key"})";
const QByteArray kInvalid = R"({"status":"unauthorized","message":"Invalid Vornik API Key or Token"})";
const QByteArray kUnavailable = R"({"status":"error","message":"Authentication service unavailable"})";

// One request log line: entry time (microseconds only when not zero), elapsed time padded to 15,
// method padded to 7, [status], path and query.
const QRegularExpression kLogLine(QStringLiteral(
    R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?) ( {0,6}\d+:\d\d:\d\d\.\d{6}) (\S+ *) \[(\d{3})\] (\S+)$)"));

// Picks the request log lines out of the captured output and skips other lines, such as the key
// verdict. A line that has the right shape but breaks a padding or fraction rule empties the whole
// list, so the count in wire() no longer matches.
QList<LogEntry> logEntries(const QByteArray& console) {
    QList<LogEntry> entries;
    for (const QString& line : QString::fromUtf8(console).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = kLogLine.match(line);
        if (!match.hasMatch()) {
            continue;
        }
        // Group 2 holds the microsecond digits. A time ending in ".123000" has to be written
        // ".123", so "000" here is an error.
        if (!match.captured(2).isEmpty() && match.captured(2) == u"000") {
            return {}; // microseconds written although all zero
        }
        // The pattern accepts a range of widths, so the padding is checked by length.
        // "0:00:00.000417" has 14 characters and needs one blank in front; "GET" needs four behind
        // it to reach 7, while "OPTIONS" needs none.
        if (match.captured(3).size() != 15 || match.captured(4).size() < 7) {
            return {};
        }
        entries.append({match.captured(4).trimmed(), match.captured(5).toInt(), match.captured(6)});
    }
    return entries;
}

// The co_return after the throw is never reached but makes this a coroutine. The exception is
// therefore kept in the task and comes out where the task is awaited, not at the call.
QCoro::Task<http::Response> throwingHandler(http::Request /*request*/) {
    throw std::runtime_error("route broke");
    co_return http::Response{};
}

} // namespace

Q_DECLARE_METATYPE(WireCase)

class TestAppServer : public QObject {
    Q_OBJECT

    QString m_key; // a key the stub confirms (token ok-...)

    // Points the agent at the stub backend. The application key must be the one the test keys are
    // made with, and the CA file the one that vouches for the stub. Cases that want a fault
    // overwrite single fields after this call.
    void useBackend(testing::ServerTestHost& host, const testing::BackendFixture& backend) {
        host.m_settings.applicationKey = backend.appKey;
        host.m_settings.authBackendHost = backend.host;
        host.m_settings.authBackendCaFile = backend.caFile;
    }

private Q_SLOTS:
    void initTestCase() {
        // The per-request key verdict is a debug message; these cases read it.
        QLoggingCategory::setFilterRules(QStringLiteral("tolvane.auth.debug=true"));
        // Without a backend in the environment m_key stays empty, and the cases that need it begin
        // with REQUIRE_BACKEND. Qt Test runs this before the data functions, so wire_data() can
        // already build its requests from m_key.
        if (const auto backend = testing::BackendFixture::fromEnvironment()) {
            m_key = testing::makeKey({"--token=" + testing::uniqueToken("ok-"), "--app-key=" + backend->appKey});
            QVERIFY(!m_key.isEmpty());
        }
    }

    void startTexts() {
        testing::ServerTestHost host;
        host.m_settings.port = testing::freePort();
        const QString port = QString::number(host.m_settings.port);
        QCOMPARE(QCoro::waitFor(app::startServer(&host)), "Vornik SaaS Engine running on port " + port);
        QVERIFY(app::isServerListening());
        QCOMPARE(app::serverPort(), host.m_settings.port);
        // A second start in the same process joins the listener.
        QCOMPARE(QCoro::waitFor(app::startServer(&host)), "Vornik SaaS Engine running on port " + port);
        // A pre-flight needs no key, so it shows that the listener still answers after the second
        // start. value(0) gives a default Answer when none came, which makes the comparison fail
        // instead of reading past the end.
        QCOMPARE(
            testing::exchange(host.m_settings.port, {{"OPTIONS / HTTP/1.1\r\nHost: localhost\r\n\r\n"}}, 1)
                .answers.value(0)
                .status,
            200);
    }

    void portHeldByAnotherProcess() {
        testing::ServerTestHost host;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address means every IPv4 interface, and port 0 lets the system choose.
        // getsockname() then tells which port it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(fd, 4), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        host.m_settings.port = ntohs(address.sin_port);
        // The start is tried while the socket is still open. Closing it first would free the port
        // and let the start succeed.
        const QString text = QCoro::waitFor(app::startServer(&host));
        ::close(fd);
        // The text in brackets comes from the system and may differ between machines, so it only
        // has to be non-empty.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^Error: Port %1 is already in use \(.+\)\.$)").arg(host.m_settings.port))
                     .match(text).hasMatch(),
                 qPrintable(text));
        QVERIFY(!app::isServerListening());
    }

    void restartMovesToTheNewPort() {
        testing::ServerTestHost host;
        host.m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));
        const quint16 newPort = testing::freePort();
        QCOMPARE(QCoro::waitFor(app::restartServer(&host, newPort)),
                 QStringLiteral("Vornik SaaS Engine running on port %1").arg(newPort));
        // The old port must refuse connections and the new one must answer; checking only the new
        // one would miss a listener left behind.
        QVERIFY(!testing::exchange(host.m_settings.port, {{"OPTIONS / HTTP/1.1\r\nHost: localhost\r\n\r\n"}},
                                   1, {}, false, 1000)
                     .connected);
        QCOMPARE(testing::exchange(newPort, {{"OPTIONS / HTTP/1.1\r\nHost: localhost\r\n\r\n"}}, 1)
                     .answers.value(0)
                     .status,
                 200);
        QCOMPARE(app::serverPort(), newPort);
    }

    // The server belongs to App's scope: when the scope ends, nothing listens any more.
    void endOfScopeStopsTheServer() {
        testing::ServerTestHost host;
        host.m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));
        host.endScope();
        // Checked twice, by the server's own report and by a real connection attempt, since the
        // report alone could be wrong while the socket stays open.
        QVERIFY(!app::isServerListening());
        QVERIFY(!testing::exchange(host.m_settings.port, {{"OPTIONS / HTTP/1.1\r\nHost: localhost\r\n\r\n"}},
                                   1, {}, false, 1000)
                     .connected);
    }

    // Each row is one connection. Rows with needsKey true send the key that the stub confirms; the
    // others must be settled without asking the backend.
    void wire_data() {
        QTest::addColumn<WireCase>("wire");
        QTest::addColumn<bool>("needsKey");
        const QByteArray key = m_key.toLatin1();
        // Builds a request without a body that carries the good key. The header's name is a
        // parameter so that a row can send it in another letter case.
        auto get = [&key](const QByteArray& target, const QByteArray& method = "GET", const QByteArray& keyHeader = "x-api-key") {
            return method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\n" + keyHeader + ": " + key + "\r\n\r\n";
        };
        // An unknown route is answered in plain text, yet still passes the CORS stage and gets its
        // headers.
        const QList<std::pair<QByteArray, QByteArray>> notFound = QList<std::pair<QByteArray, QByteArray>>{{"content-type", "text/plain"}} + kCors;

        QTest::newRow("status with key") << WireCase{{{get("/status")}}, {{200, kStatusBody, envelopeHeaders()}}, {{"GET", 200, "/status"}}} << true;
        // The empty fourth field is `head`, given so that the fifth, `closes`, can be set: a
        // request refused for its key also ends the connection.
        QTest::newRow("status without key: 401")
            << WireCase{{{"GET /status HTTP/1.1\r\nHost: localhost\r\n\r\n"}},
                        {{401, kMissing, envelopeHeaders()}},
                        {{"GET", 401, "/status"}},
                        {},
                        true}
            << false;
        QTest::newRow("X-API-Key in other letter case")
            << WireCase{{{get("/status", "GET", "X-API-Key")}}, {{200, kStatusBody, envelopeHeaders()}}, {{"GET", 200, "/status"}}} << true;
        // Refused without asking the backend, as needsKey is false and wire() then sets a backend
        // address where no stub answers. A backend call would end in 503 instead of this 401.
        QTest::newRow("invalid key: 401")
            << WireCase{{{"GET /status HTTP/1.1\r\nHost: localhost\r\nx-api-key: bm90IGEga2V5\r\n\r\n"}},
                        {{401, kInvalid, envelopeHeaders()}},
                        {{"GET", 401, "/status"}},
                        {},
                        true}
            << false;
        // The header is there with an empty value, so the message must be the one for an invalid
        // key, not the one for a missing key.
        QTest::newRow("empty key is not a missing key")
            << WireCase{{{"GET /status HTTP/1.1\r\nHost: localhost\r\nx-api-key:\r\n\r\n"}},
                        {{401, kInvalid, envelopeHeaders()}},
                        {{"GET", 401, "/status"}},
                        {},
                        true}
            << false;
        // The CORS stage answers by itself: neither a key nor an existing route is needed. The
        // content type and the engine header must be missing, which shows that the envelope code
        // was not involved.
        QTest::newRow("pre-flight to any path without key")
            << WireCase{{{"OPTIONS /any/where?x=1 HTTP/1.1\r\nHost: localhost\r\nOrigin: "
                          "http://web\r\n\r\n"}},
                        {{200,
                          "",
                          kCors + QList<std::pair<QByteArray, QByteArray>>{{"content-length", "0"}},
                          {"content-type", "X-Vornik-Engine"}}},
                        {{"OPTIONS", 200, "/any/where?x=1"}}}
            << false;
        // HEAD must announce the length of the body that GET would send, while the body stays
        // empty.
        QTest::newRow("HEAD status") << WireCase{{{get("/status", "HEAD")}},
                                                 {{200, "", envelopeHeaders() + QList<std::pair<QByteArray, QByteArray>>{{"content-length", QByteArray::number(kStatusBody.size())}}}},
                                                 {{"HEAD", 200, "/status"}},
                                                 {true}}
                                     << true;
        // The 404 rows carry a good key because the key check runs before routing; without one the
        // answer would be 401. Paths are matched exactly, with letter case and a closing slash
        // counting.
        QTest::newRow("trailing slash: 404") << WireCase{{{get("/status/")}}, {{404, "Route not found", notFound}}, {{"GET", 404, "/status/"}}} << true;
        QTest::newRow("other case: 404") << WireCase{{{get("/STATUS")}}, {{404, "Route not found", notFound}}, {{"GET", 404, "/STATUS"}}} << true;
        QTest::newRow("POST /status: 404")
            << WireCase{{{get("/status", "POST")}}, {{404, "Route not found", notFound}}, {{"POST", 404, "/status"}}} << true;
        QTest::newRow("PUT /v1/printers: 404")
            << WireCase{{{get("/v1/printers", "PUT")}}, {{404, "Route not found", notFound}}, {{"PUT", 404, "/v1/printers"}}} << true;
        QTest::newRow("query left out of routing, kept in the log")
            << WireCase{{{get("/status?x=1")}}, {{200, kStatusBody, envelopeHeaders()}}, {{"GET", 200, "/status?x=1"}}} << true;
        // Both requests go out in one write. The answers and the log lines must come in the order
        // of the requests, and the connection stays open afterwards.
        QTest::newRow("keep-alive, two pipelined requests")
            << WireCase{{{get("/status") + get("/status?n=2")}},
                        {{200, kStatusBody, envelopeHeaders()}, {200, kStatusBody, envelopeHeaders()}},
                        {{"GET", 200, "/status"}, {"GET", 200, "/status?n=2"}}}
            << true;
        // The head announces 5000 bytes against the cap of 1000 set in wire(), and no body is
        // sent, so the refusal rests on Content-Length alone. There is no key either, yet the
        // answer is 413 and not 401: the size is judged first. The empty `log` says that such a
        // request is not logged.
        QTest::newRow("body over the cap: 413 envelope")
            << WireCase{{{"POST /v1/print/raw HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5000\r\n\r\n"}},
                        {{413, R"({"status":"error","message":"Request body too large"})",
                          envelopeHeaders()}},
                        {},
                        {},
                        true}
            << false;
        // "Bad Header" has no colon, so the head cannot be parsed. The answer comes from below the
        // middleware stages: plain text, no CORS or engine header, no log line, and the connection
        // is closed.
        QTest::newRow("malformed request: 400 without CORS")
            << WireCase{{{"GET /status HTTP/1.1\r\nHost: localhost\r\nBad Header\r\n\r\n"}},
                        {{400,
                          "Bad Request",
                          {{"content-type", "text/plain"}},
                          {"Access-Control-Allow-Origin", "X-Vornik-Engine"}}},
                        {},
                        {},
                        true}
            << false;
    }

    // Runs one row against a server of its own, with standard output captured around the exchange,
    // then compares answers, connection state and log.
    void wire() {
        QFETCH(WireCase, wire);
        QFETCH(bool, needsKey);
        testing::ServerTestHost host;
        if (needsKey) {
            REQUIRE_BACKEND(backend);
            useBackend(host, *backend);
        } else {
            // Set up, so that a refused key is the caller's fault (401), not the agent's (503);
            // no case here gets as far as the backend.
            host.m_settings.applicationKey = QStringLiteral("base64:") + QByteArray(32, 'k').toBase64();
            host.m_settings.authBackendHost = QStringLiteral("127.0.0.1:%1").arg(testing::freePort());
        }
        host.m_settings.port = testing::freePort();
        // Small enough for the 413 row, whose request announces 5000 bytes.
        host.m_settings.maxBodyBytes = 1000;
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));

        // Starts after the server is up, so output of the start is not mixed with the request's
        // lines.
        testing::StreamCapture out(1);
        const auto result = testing::exchange(host.m_settings.port, wire.sends, static_cast<int>(wire.answers.size()), wire.head, wire.closes);
        QTest::qWait(50); // the log line is written as the answer leaves
        const QByteArray console = out.text();

        // QCOMPARE leaves the function on a mismatch, so the loop below can index both lists
        // without a bounds check.
        QCOMPARE(result.answers.size(), wire.answers.size());
        for (qsizetype i = 0; i < wire.answers.size(); ++i) {
            const Answer& answer = result.answers[i];
            QCOMPARE(answer.status, wire.answers[i].status);
            QCOMPARE(answer.body, wire.answers[i].body);
            for (const auto& [name, value] : wire.answers[i].headers) {
                QCOMPARE(answer.header(name).value_or("<absent>"), value);
                // The value check alone would not notice a header that two stages had both added.
                QCOMPARE(answer.headerCount(name), 1);
            }
            for (const QByteArray& name : wire.answers[i].absent) {
                QVERIFY2(!answer.header(name), name.constData());
            }
            // Expected on each answer of the table, the 413 and 400 rows included, although those
            // are refused before the middleware stages.
            QVERIFY(answer.header("Date"));
            QVERIFY(answer.header("X-Powered-By"));
        }
        QCOMPARE(result.closedByServer, wire.closes);

        const QList<LogEntry> entries = logEntries(console);
        // Compared before the loop for the same reason as the answers; it also catches a surplus
        // or missing log line.
        QCOMPARE(entries.size(), wire.log.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries[i].method, wire.log[i].method);
            QCOMPARE(entries[i].status, wire.log[i].status);
            QCOMPARE(entries[i].target, wire.log[i].target);
        }
        if (needsKey) {
            // The verdict line shows that the key check took place and was logged; the next check
            // makes sure that the key itself was not.
            QVERIFY(console.contains("api key status true\n"));
            QVERIFY(!console.contains(m_key.toLatin1()));
        }
    }

    // allowedOrigins: listed origins are named back, others get 403 and no CORS headers, and
    // requests without Origin pass as before. The stage runs before the key check: 401 shows a
    // request that got through it.
    void allowedOrigins_data() {
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("allowOrigin"); // "<absent>" when no CORS headers

        // The entries are in normalized form, as the settings hold them: lower case and without a
        // default port.
        const QStringList shop{QStringLiteral("https://shop.example"), QStringLiteral("http://localhost:8080")};
        auto get = [](const QByteArray& origin) {
            return "GET /status HTTP/1.1\r\nHost: localhost\r\nOrigin: " + origin + "\r\n\r\n";
        };
        auto preflight = [](const QByteArray& origin) {
            return "OPTIONS /v1/printers HTTP/1.1\r\nHost: localhost\r\nOrigin: " + origin +
                   "\r\nAccess-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: "
                   "x-api-key\r\n\r\n";
        };
        QTest::newRow("no list: any origin") << QStringList() << get("https://evil.example") << 401 << QByteArray("*");
        QTest::newRow("listed") << shop << get("https://shop.example") << 401 << QByteArray("https://shop.example");
        QTest::newRow("listed, other letter case and default port")
            << shop << get("https://Shop.Example:443") << 401 << QByteArray("https://Shop.Example:443");
        QTest::newRow("second entry") << shop << get("http://localhost:8080") << 401 << QByteArray("http://localhost:8080");
        QTest::newRow("not listed") << shop << get("https://evil.example") << 403 << QByteArray("<absent>");
        // Scheme, host and port must all agree: 8443 is not the default port of https, so it is
        // kept and differs from the entry. The next row differs by scheme.
        QTest::newRow("listed host on another port") << shop << get("https://shop.example:8443") << 403 << QByteArray("<absent>");
        QTest::newRow("listed host over http") << shop << get("http://shop.example") << 403 << QByteArray("<absent>");
        // Browsers send the word "null" for an origin they will not name. It has no scheme or
        // host, so it cannot match an entry.
        QTest::newRow("opaque origin") << shop << get("null") << 403 << QByteArray("<absent>");
        QTest::newRow("no Origin: unaffected")
            << shop << QByteArray("GET /status HTTP/1.1\r\nHost: localhost\r\n\r\n") << 401
            << QByteArray("*");
        QTest::newRow("pre-flight, listed") << shop << preflight("https://shop.example") << 200 << QByteArray("https://shop.example");
        QTest::newRow("pre-flight, not listed") << shop << preflight("https://evil.example") << 403 << QByteArray("<absent>");
        QTest::newRow("pre-flight without Origin")
            << shop << QByteArray("OPTIONS /status HTTP/1.1\r\nHost: localhost\r\n\r\n") << 200
            << QByteArray("*");
        QTest::newRow("pre-flight, no list") << QStringList() << preflight("https://evil.example") << 200 << QByteArray("*");
    }
    void allowedOrigins() {
        QFETCH(QStringList, allowed);
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, allowOrigin);
        testing::ServerTestHost host;
        // No backend is set up for these cases, as none of the requests carries a key.
        host.m_settings.allowedOrigins = allowed;
        host.m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));

        const Answer answer = testing::exchange(host.m_settings.port, {{request}}, 1).answers.value(0);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("Access-Control-Allow-Origin").value_or("<absent>"), allowOrigin);
        // The CORS headers come as a set: where the origin header is missing, the other two must
        // be missing too.
        QCOMPARE(answer.header("Access-Control-Allow-Methods").has_value(), allowOrigin != "<absent>");
        QCOMPARE(answer.header("Access-Control-Allow-Headers").has_value(), allowOrigin != "<absent>");
        // A named origin makes the answer differ by origin.
        QCOMPARE(answer.header("Vary").value_or("<absent>"), QByteArray(allowOrigin == "*" || allowOrigin == "<absent>" ? "<absent>" : "Origin"));
        // The refusal is still a JSON envelope with the engine header, though a page of that
        // origin gets no CORS headers with it.
        if (status == 403) {
            QCOMPARE(answer.body, QByteArray(R"({"status":"error","message":"Origin not allowed"})"));
            QCOMPARE(answer.header("X-Vornik-Engine").value_or("<absent>"), QByteArray("v1.0.0"));
        }
    }

    // "100 Continue" only once the CORS and API-key stages have let the head through; the key is
    // checked once for the request, not again when its body has arrived.
    void continueOnlyAfterTheKey_data() {
        // The request is a POST to /status, which has no such route, so a confirmed key leads to
        // 100 and then 404. The interim 100 counts as an answer of its own in the list.
        QTest::addColumn<bool>("goodKey");
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("key confirmed: 100, then the route") << true << QList<int>{100, 404};
        QTest::newRow("key refused: 401 before the body, closed") << false << QList<int>{401};
    }
    void continueOnlyAfterTheKey() {
        QFETCH(bool, goodKey);
        QFETCH(QList<int>, statuses);
        REQUIRE_BACKEND(backend);
        testing::ServerTestHost host;
        useBackend(host, *backend);
        host.m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));
        const QByteArray key = goodKey ? m_key.toLatin1() : QByteArray("bm90IGEga2V5");
        const QByteArray head = "POST /status HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nExpect: 100-continue\r\nx-api-key: " + key + "\r\n\r\n";
        testing::StreamCapture out(1);
        // The head goes out first and the two body bytes that Content-Length announces follow as a
        // second send. With a refused key one answer is expected and then the close.
        const auto result = testing::exchange(host.m_settings.port, {{head, 1500}, {"{}"}}, static_cast<int>(statuses.size()), {}, !goodKey, 5000);
        QTest::qWait(50);
        const QByteArray console = out.text();
        QList<int> got;
        for (const Answer& answer : result.answers) {
            got.append(answer.status);
        }
        QCOMPARE(got, statuses);
        QCOMPARE(result.closedByServer, !goodKey);
        // Exactly one verdict line: a second one would mean that the key was checked again when
        // the body arrived.
        QCOMPARE(console.count(goodKey ? "api key status true\n" : "api key status false\n"), 1);
        // last() needs a non-empty list, which the comparison of the statuses above has already
        // made sure of.
        QVERIFY(result.answers.last().header("Access-Control-Allow-Methods")); // the CORS stage ran on it
    }

    // While one request waits for a slow backend, others are served.
    void slowBackendHoldsNoOtherRequest() {
        REQUIRE_BACKEND(backend);
        testing::ServerTestHost host;
        useBackend(host, *backend);
        // The slow request has to end by this limit. It is well above the 1500 ms allowed to the
        // fast request, so a server that handled requests one after another would fail the check.
        host.m_settings.backendTimeoutMs = 2500;
        host.m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));
        const QByteArray slowKey = testing::makeKey({"--token=" + testing::uniqueToken("slow-"), "--app-key=" + backend->appKey}).toLatin1();

        testing::StreamCapture out(1);
        QTcpSocket slowClient;
        slowClient.connectToHost(QHostAddress::LocalHost, host.m_settings.port);
        QVERIFY(slowClient.waitForConnected(2000));
        slowClient.write("GET /status HTTP/1.1\r\nHost: localhost\r\nx-api-key: " + slowKey + "\r\n\r\n");
        slowClient.flush();
        // Gives the slow request time to reach the server and start waiting for the backend before
        // the fast one is sent.
        QTest::qWait(100);
        QElapsedTimer clock;
        clock.start();
        const auto fast = testing::exchange(
            host.m_settings.port,
            {{"GET /status HTTP/1.1\r\nHost: localhost\r\nx-api-key: " + m_key.toLatin1() + "\r\n\r\n"}}, 1);
        QCOMPARE(fast.answers.value(0).status, 200);
        QVERIFY2(clock.elapsed() < 1500, QByteArray::number(clock.elapsed()).constData());

        QByteArray slowAnswer;
        // The answer may arrive in pieces, so each poll appends what has come since the last. The
        // 6000 ms leave room for the 2500 ms backend limit to run out.
        QTRY_VERIFY_WITH_TIMEOUT((slowAnswer += slowClient.readAll()).contains(kUnavailable), 6000);
        QVERIFY(slowAnswer.startsWith("HTTP/1.1 503 "));
        const QByteArray console = out.text();
        // The log names the configured limit, so this text has to change together with
        // backendTimeoutMs above.
        QVERIFY(console.contains("Error the authentication backend did not answer within 2500 ms\n"));
        QVERIFY(!console.contains(slowKey));
    }

    // A backend that cannot give an answer is 503, told apart from a refused key (401).
    void backendFaults_data() {
        QTest::addColumn<QString>("tokenKind");
        QTest::addColumn<QString>("backendHost"); // empty: the stub
        QTest::addColumn<bool>("trustStubCa");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("backend down") << "ok-" << QString("127.0.0.1:%1").arg(testing::freePort()) << true << 503 << kUnavailable;
        // The stub waits 4000 ms while the case allows 1000, so the time limit is what ends the
        // call.
        QTest::newRow("backend too slow") << "delay-4000-ok-" << "" << true << 503 << kUnavailable;
        QTest::newRow("certificate not trusted") << "ok-" << "" << false << 503 << kUnavailable;
        QTest::newRow("backend 500") << "status-500-" << "" << true << 503 << kUnavailable;
        QTest::newRow("backend 401 stays 401") << "status-401-" << "" << true << 401 << kInvalid;
        QTest::newRow("backend 403 stays 401") << "status-403-" << "" << true << 401 << kInvalid;
    }
    void backendFaults() {
        QFETCH(QString, tokenKind);
        QFETCH(QString, backendHost);
        QFETCH(bool, trustStubCa);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        REQUIRE_BACKEND(backend);
        testing::ServerTestHost host;
        useBackend(host, *backend);
        // Done after useBackend(), which would otherwise overwrite the changed address and CA
        // file.
        if (!backendHost.isEmpty()) {
            host.m_settings.authBackendHost = backendHost;
        }
        if (!trustStubCa) {
            // With no CA file named, nothing vouches for the stub's certificate and the TLS
            // handshake has to fail.
            host.m_settings.authBackendCaFile.clear();
        }
        host.m_settings.backendTimeoutMs = 1000;
        host.m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));
        const QByteArray key = testing::makeKey({"--token=" + testing::uniqueToken(tokenKind), "--app-key=" + backend->appKey}).toLatin1();

        testing::StreamCapture out(1);
        const auto result = testing::exchange(
            host.m_settings.port,
            {{"GET /status HTTP/1.1\r\nHost: localhost\r\nx-api-key: " + key + "\r\n\r\n"}}, 1);
        QCOMPARE(result.answers.value(0).status, status);
        QCOMPARE(result.answers.value(0).body, body);
        // Faults and refusals alike are JSON envelopes with CORS headers, so a web page can read
        // why its call failed.
        QCOMPARE(result.answers.value(0).header("content-type").value_or("<absent>"), QByteArray("application/json"));
        QCOMPARE(result.answers.value(0).header("Access-Control-Allow-Origin").value_or("<absent>"), QByteArray("*"));
        QVERIFY(!out.text().contains(key));
    }

    // An error that escapes the stages: "[ERROR] " entry from the request log, the framework's lines
    // on the standard error stream, and a bare 500 without the CORS headers.
    void errorEscapingThePipeline() {
        // Builds a small server from two of the app's stages and one throwing route, so that
        // nothing between the route and the request log turns the exception into an answer.
        http::Router router;
        router.get(QStringLiteral("/boom"), throwingHandler);
        http::Server server(http::buildPipeline({app::requestLogMiddleware(), app::corsMiddleware(nullptr)},
                                                router.handler()));
        // Port 0 lets the system pick a free port; port() tells which one.
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        testing::StreamCapture out(1);
        testing::StreamCapture errors(2);
        const auto result =
            testing::exchange(server.port(), {{"GET /boom?a=1 HTTP/1.1\r\nHost: localhost\r\n\r\n"}}, 1);
        const QString console = QString::fromUtf8(out.text());
        const QString logged = QString::fromUtf8(errors.text());
        QCOMPARE(result.answers.value(0).status, 500);
        QCOMPARE(result.answers.value(0).body, QByteArray("Internal Server Error"));
        // The CORS stage adds its headers to the response it gets back. Here an exception passes
        // through it instead, and the server makes the 500 outside the stages.
        QVERIFY(!result.answers.value(0).header("Access-Control-Allow-Origin"));
        // Anchored at both ends, so standard output may hold this entry and nothing more. Its
        // fields are separated by tabs, the time has a blank between date and clock, and the
        // elapsed time is not padded, unlike in the normal request line.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\[ERROR\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?\t\d+:\d\d:\d\d\.\d{6}\tGET\t/boom\?a=1\nroute broke\n$)"))
                     .match(console).hasMatch(),
                 qPrintable(console));
        QVERIFY2(logged.contains(u"GET /boom?a=1\nError thrown by handler.\nroute broke\n"), qPrintable(logged));
    }

    void logTimeFormat_data() {
        QTest::addColumn<qint64>("microsecondsIntoSecond");
        QTest::addColumn<QString>("fraction");
        QTest::newRow("microseconds shown") << qint64(123456) << ".123456";
        QTest::newRow("zero microseconds left out") << qint64(123000) << ".123";
        QTest::newRow("zero milliseconds kept") << qint64(0) << ".000";
        // 1002 microseconds are 1 millisecond and 2 microseconds, so each half is filled with
        // zeros to three digits: ".001" and "002".
        QTest::newRow("leading zeros") << qint64(1002) << ".001002";
    }
    void logTimeFormat() {
        QFETCH(qint64, microsecondsIntoSecond);
        QFETCH(QString, fraction);
        // The base is a whole second, so the fraction comes from the row's value alone.
        const std::chrono::system_clock::time_point time{std::chrono::seconds(1700000000) + std::chrono::microseconds(microsecondsIntoSecond)};
        const QString text = app::formatLogTime(time, QLatin1Char('T'));
        // Date and clock without the fraction take 19 characters, with the separator at index 10.
        // The hour is not compared, so the case does not depend on the machine's time zone.
        QVERIFY2(text.endsWith(fraction) && text.size() == 19 + fraction.size(), qPrintable(text));
        QCOMPARE(text.at(10), QLatin1Char('T'));
        QCOMPARE(app::formatLogTime(time, QLatin1Char(' ')).at(10), QLatin1Char(' '));
    }

    void elapsedFormat_data() {
        QTest::addColumn<qint64>("microseconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("sub-millisecond") << qint64(417) << "0:00:00.000417";
        QTest::newRow("seconds") << qint64(12345678) << "0:00:12.345678";
        // 3723 seconds are 1 hour, 2 minutes and 3 seconds, with 1 microsecond left over. Minutes
        // and seconds are padded to two digits, the hours are not, as the next row with ten hours
        // shows.
        QTest::newRow("over an hour") << qint64(3723000001) << "1:02:03.000001";
        QTest::newRow("ten hours") << qint64(36000000000) << "10:00:00.000000";
    }
    void elapsedFormat() {
        QFETCH(qint64, microseconds);
        QFETCH(QString, text);
        QCOMPARE(app::formatElapsed(std::chrono::microseconds(microseconds)), text);
    }
};

// Runs with a QCoreApplication, so these cases need no display. The event loop it provides is what
// the waits above keep turning while server and client share this process.
QTEST_GUILESS_MAIN(TestAppServer)
#include "tst_app_server.moc"
