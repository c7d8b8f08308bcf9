// The server framework on the wire: raw requests over TCP against a small router, exact answers.
#include "raw_client.h"

#include "http/response_stream.h"
#include "http/router.h"
#include "http/server.h"

#include <QCoroTimer>
#include <QRegularExpression>
#include <QTcpSocket>

#include <stdexcept>

using testing::Answer;
using testing::Send;

namespace {

// Starts http::Server inside the test process, sends it raw bytes and checks the answers, the
// closing of the connection and, in some tests, the log. The small coroutine handlers give answers
// that show what the server parsed, and testRouter() binds them to paths. Most tests listen on
// port 0, read the chosen port from the server and let testing::exchange send the bytes and gather
// the answers. Tests that need control over timing or over a socket that stays open hold their own
// client socket. Limits start from smallLimits() and are changed per test before the server is
// built.
QCoro::Task<http::Response> echo(http::Request request) {
    QByteArray text = request.method() + ' ' + request.path().toUtf8();
    // The " x=" part appears only when the parameter is present: "/echo" gives "GET /echo body=",
    // while "/echo?x=1" gives "GET /echo x=1 body=".
    if (const auto x = request.queryValue(QStringLiteral("x"))) {
        text += " x=" + x->toUtf8();
    }
    text += " body=" + request.body();
    co_return http::Response::text(200, text);
}

// Suspends for the number of milliseconds in "ms" without blocking the thread, so other
// connections can be served meanwhile. A missing or non-numeric value counts as 0. The answer
// repeats the query, so "/slow?ms=300" gives "slow ms=300" and can be told from other slow
// answers.
QCoro::Task<http::Response> slow(http::Request request) {
    co_await QCoro::sleepFor(
        std::chrono::milliseconds(request.queryValue(QStringLiteral("ms")).value_or("0").toInt()));
    co_return http::Response::text(200, "slow " + request.query().toUtf8());
}

// The co_return is never reached, but it makes this function a coroutine, so the exception is kept
// in the Task and surfaces where that is awaited. Without it the throw would leave the plain call
// before a Task exists.
QCoro::Task<http::Response> fail(http::Request /*request*/) {
    throw std::runtime_error("handler broke");
    co_return http::Response{};
}

// Sets the header that the server otherwise fills from its options, to show that the handler's
// value wins. The HEAD row also relies on the body being three bytes long.
QCoro::Task<http::Response> ownPoweredBy(http::Request /*request*/) {
    http::Response response = http::Response::text(200, "own");
    response.setHeader("X-Powered-By", "Handler");
    co_return response;
}

// The Router is destroyed on return and just its handler lives on in the server. HEAD is not
// registered for any path, so the HEAD row depends on the GET route answering it.
http::Handler testRouter() {
    http::Router router;
    router.get(QStringLiteral("/echo"), echo);
    router.post(QStringLiteral("/echo"), echo);
    router.get(QStringLiteral("/slow"), slow);
    router.get(QStringLiteral("/throw"), fail);
    router.get(QStringLiteral("/own"), ownPoweredBy);
    return router.handler();
}

// One answer a row waits for. Status and body are compared in full. An interim 100 counts as an
// answer of its own, with an empty body.
struct Expected {
    int status;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers; // must be present with these values
};

// One conversation on a single connection: the pieces to send, in order, and the answers in the
// order they must arrive.
struct WireCase {
    QList<Send> sends;
    QList<Expected> answers;
    // Entry i says whether answer i belongs to a HEAD request. Such an answer states a length but
    // has no body, so a reader that did not know would take the next answer's first bytes for it.
    // The list may be shorter than the answers; missing entries count as false.
    QList<bool> head{};
    // Compared in both directions: a row with false also fails if the server closes a connection
    // it should have kept.
    bool closes = false;
};

// Ends with the empty line and has no body, so several results can be joined into one pipelined
// send.
QByteArray get(const QByteArray& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

} // namespace

// Table values travel inside a QVariant, which needs the type registered. The macro specializes a
// Qt template, so it stands at global scope, after the struct is complete.
Q_DECLARE_METATYPE(WireCase)

class TestServer : public QObject {
    Q_OBJECT

    http::ServerOptions smallLimits() {
        // The caps are low enough for short test data to cross them: 1,001 body bytes or a
        // 5,000-byte header value. Timeouts keep their defaults here; tests that depend on one set
        // it themselves.
        http::ServerOptions options;
        options.maxBodyBytes = 1000;
        options.maxHeaderBytes = 4096;
        options.poweredBy = "TestServer";
        return options;
    }

    // Every answer carries Date, content-length matching the body, and X-Powered-By.
    void checkCommonHeaders(const Answer& answer, bool head) {
        // Checks the form of the date, with its English names and the literal GMT, and not whether
        // it is the current time. Being static, the pattern is built once for all calls.
        static const QRegularExpression httpDate(QStringLiteral(
            R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$)"));
        QVERIFY2(answer.header("date") &&
                     httpDate.match(QString::fromLatin1(*answer.header("date"))).hasMatch(),
                 answer.header("date").value_or("none").constData());
        QCOMPARE(answer.headerCount("content-length"), 1);
        // A HEAD answer states the length that GET would have, for example 3 with 0 bytes
        // received, so the comparison holds for other answers only. The count of 1 checked just
        // before means the optional has a value here.
        if (!head) {
            QCOMPARE(answer.header("content-length")->toLongLong(), answer.body.size());
        }
        // Exactly one: the server has to add the header when the handler set none, and must not
        // add a second when the handler did.
        QCOMPARE(answer.headerCount("x-powered-by"), 1);
    }

private Q_SLOTS:
    // The braces of a row follow the member order of WireCase: sends, answers, head, closes. A row
    // that only needs closes must therefore still write {} for head.
    void wire_data() {
        QTest::addColumn<WireCase>("wire");
        // One byte more than maxBodyBytes allows.
        const QByteArray bigBody(1001, 'x');

        // The query "a+b%21" decodes to "a b!". The header name is written in mixed case because
        // answers are looked up without regard to it.
        QTest::newRow("get with query")
            << WireCase{{{get("/echo?x=a+b%21")}},
                        {{200,
                          "GET /echo x=a b! body=",
                          {{"content-type", "text/plain"}, {"X-Powered-By", "TestServer"}}}}};
        // Methods are case-sensitive: "get" is a method this server does not know.
        QTest::newRow("lower-case method: 501") << WireCase{
            {{"get /echo HTTP/1.1\r\nHost: t\r\n\r\n"}}, {{501, "Not Implemented", {}}}, {}, true};
        // HTTP/1.1 needs exactly one Host, and a Host names a host and a port that can exist.
        const Expected badRequest{400, "Bad Request", {{"content-type", "text/plain"}}};
        QTest::newRow("HTTP/1.1 without Host: 400")
            << WireCase{{{"GET /echo HTTP/1.1\r\n\r\n"}}, {badRequest}, {}, true};
        QTest::newRow("two Hosts: 400")
            << WireCase{{{"GET /echo HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n"}}, {badRequest}, {}, true};
        QTest::newRow("port past 65535: 400")
            << WireCase{{{"GET /echo HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n\r\n"}}, {badRequest}, {}, true};
        QTest::newRow("Host with a path: 400")
            << WireCase{{{"GET /echo HTTP/1.1\r\nHost: t/x\r\n\r\n"}}, {badRequest}, {}, true};
        // HTTP/1.0 may leave Host out, as the "HTTP/1.0 closes" row does, but a Host that is given
        // must still be valid, and "http" is not a port number.
        QTest::newRow("HTTP/1.0 with a bad port: 400")
            << WireCase{{{"GET /echo HTTP/1.0\r\nHost: t:http\r\n\r\n"}}, {badRequest}, {}, true};
        QTest::newRow("IPv6 Host with port")
            << WireCase{{{"GET /echo HTTP/1.1\r\nHost: [::1]:4545\r\n\r\n"}}, {{200, "GET /echo body=", {}}}};
        QTest::newRow("unknown path 404")
            << WireCase{{{get("/nope")}}, {{404, "Route not found", {{"content-type", "text/plain"}}}}};
        // PUT is a method the server knows, so the request reaches the router, finds no route and
        // keeps the connection. The unknown method "get" is refused with 501 earlier and closes
        // it.
        QTest::newRow("known path, other method 404") << WireCase{
            {{"PUT /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"}}, {{404, "Route not found", {}}}};
        QTest::newRow("stray percent in query")
            << WireCase{{{get("/echo?x=50%")}}, {{200, "GET /echo x=50% body=", {}}}};
        QTest::newRow("absolute-form target")
            << WireCase{{{get("http://t/echo?x=1")}}, {{200, "GET /echo x=1 body=", {}}}};
        // The first request takes 300 ms and the others hardly any time, so answers written as
        // soon as they were ready would come out in the wrong order.
        QTest::newRow("pipelined answers in order, connection kept")
            << WireCase{{{get("/slow?ms=300") + get("/echo?x=2") + get("/slow?ms=0")}},
                        {{200, "slow ms=300", {}}, {200, "GET /echo x=2 body=", {}}, {200, "slow ms=0", {}}}};
        // The cuts fall inside "HTTP/1.1" and inside the five-byte body, and the middle piece both
        // ends one request and starts the next. The 100 ms pauses keep the pieces from arriving as
        // one.
        QTest::newRow("keep-alive, request in pieces") << WireCase{
            {{"GET /echo?x=1 HT", 100},
             {"TP/1.1\r\nHost: t\r\n\r\nPOST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nab", 100},
             {"cde"}},
            {{200, "GET /echo x=1 body=", {}}, {200, "POST /echo body=abcde", {}}}};
        // The body is put together from chunks of 4 and 5 bytes, "Wiki" and "pedia", without the
        // size lines between them.
        QTest::newRow("chunked body") << WireCase{{{"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
                                                    "chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n"}},
                                                  {{200, "POST /echo body=Wikipedia", {}}}};
        // RFC 9110: HEAD gives the length GET would, without the body.
        QTest::newRow("HEAD: headers only, GET's content-length")
            << WireCase{{{"HEAD /own HTTP/1.1\r\nHost: t\r\n\r\n" + get("/own")}},
                        {{200, "", {{"content-length", "3"}, {"content-type", "text/plain"}}},
                         {200, "own", {{"content-length", "3"}}}},
                        {true, false}};
        QTest::newRow("handler's own X-Powered-By kept")
            << WireCase{{{get("/own")}}, {{200, "own", {{"X-Powered-By", "Handler"}}}}};
        // The client sees only the generic text; the exception's own message goes to the log,
        // which wire() checks. The second request shows that the connection survives.
        QTest::newRow("handler throws: 500, connection kept") << WireCase{
            {{get("/throw") + get("/echo")}},
            {{500, "Internal Server Error", {{"content-type", "text/plain"}}}, {200, "GET /echo body=", {}}}};
        QTest::newRow("Connection: close")
            << WireCase{{{"GET /echo HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"}},
                        {{200, "GET /echo body=", {{"connection", "close"}}}},
                        {},
                        true};
        // Needs no Host, and closes after the answer though the request has no Connection header,
        // as persistence is not the default in HTTP/1.0.
        QTest::newRow("HTTP/1.0 closes")
            << WireCase{{{"GET /echo HTTP/1.0\r\n\r\n"}}, {{200, "GET /echo body=", {}}}, {}, true};
        // The 200 ms pause before the body gives the server time to send its 100, which counts as
        // the first of the two expected answers.
        QTest::newRow("expect 100-continue") << WireCase{
            {{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n", 200},
             {"abc"}},
            {{100, "", {}}, {200, "POST /echo body=abc", {}}}};
        // The "(" cannot be part of a method name, so this is a syntax error and gives 400. The
        // row with "get" is well formed but unknown, hence its 501.
        QTest::newRow("malformed request line: 400")
            << WireCase{{{"GE(T /echo HTTP/1.1\r\nHost: t\r\n\r\n"}},
                        {{400, "Bad Request", {{"content-type", "text/plain"}}}},
                        {},
                        true};
        // The bracket of the IPv6 address is never closed. The Host line added by get() is valid,
        // so the target alone causes the refusal.
        QTest::newRow("target not a URI: 400") << WireCase{
            {{get("http://[::1/echo")}}, {{400, "Bad Request", {{"content-type", "text/plain"}}}}, {}, true};
        QTest::newRow("relative target: 400")
            << WireCase{{{get("echo")}}, {{400, "Bad Request", {}}}, {}, true};
        // The length of 1,001 already passes the cap of 1,000, so the headers are enough to
        // decide.
        QTest::newRow("body over the cap by content-length: 413")
            << WireCase{{{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1001\r\n\r\n" + bigBody}},
                        {{413, "Request body too large", {}}},
                        {},
                        true};
        QTest::newRow("body at the cap passes") << WireCase{
            {{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n" + QByteArray(1000, 'y')}},
            {{200, "POST /echo body=" + QByteArray(1000, 'y'), {}}}};
        // Chunk sizes are hexadecimal: 1f4 is 500 and 1f5 is 501. Neither chunk passes the cap
        // alone, but together they make 1,001, so the server has to add up the sizes.
        QTest::newRow("chunked body over the cap: 413")
            << WireCase{{{"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" +
                          QByteArray(500, 'x') + "\r\n1f5\r\n" + QByteArray(501, 'x') + "\r\n0\r\n\r\n"}},
                        {{413, "Request body too large", {}}},
                        {},
                        true};
        // Framing that a proxy could read differently is refused and the connection closed.
        QTest::newRow("chunked not last: 400, body not taken as a request")
            << WireCase{{{"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, identity\r\n\r\n" +
                          get("/echo?x=smuggled")}},
                        {{400, "Bad Request", {}}},
                        {},
                        true};
        // The two headers disagree about where the body ends: Content-Length stops after 4 bytes,
        // while the chunked form "0\r\n\r\n" takes 5. The byte left over would count as the start
        // of another request.
        QTest::newRow("Transfer-Encoding with Content-Length: 400")
            << WireCase{{{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n0\r\n\r\n"}},
                        {{400, "Bad Request", {}}},
                        {},
                        true};
        // Repeated fields combine into one list, here "chunked, gzip", so chunked is not the final
        // coding although it has a field to itself.
        QTest::newRow("chunked in a second field, not last: 400") << WireCase{
            {{"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
              "gzip\r\n\r\n0\r\n\r\n"}},
            {{400, "Bad Request", {}}},
            {},
            true};
        // Chunked is last here, so the end of the body can be found; what the server lacks is the
        // gzip coding. That makes it 501 and not 400.
        QTest::newRow("gzip before chunked: 501") << WireCase{
            {{"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"}},
            {{501, "Not Implemented", {}}},
            {},
            true};
        QTest::newRow("chunked, case and spaces as sent by some clients") << WireCase{
            {{"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding:  Chunked \r\n\r\n2\r\nok\r\n0\r\n\r\n"}},
            {{200, "POST /echo body=ok", {}}}};
        // A half-close ends the reading, not the writing: every request sent before it is answered.
        QTest::newRow("half-close after a request: answered")
            << WireCase{{{get("/slow?ms=200"), 0, true}}, {{200, "slow ms=200", {}}}, {}, true};
        // The half-close arrives together with both requests, so the server has to work through
        // what it has already received before it closes.
        QTest::newRow("half-close after pipelined requests: all answered") << WireCase{
            {{get("/echo?x=1") + "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nhi", 0, true}},
            {{200, "GET /echo x=1 body=", {}}, {200, "POST /echo body=hi", {}}},
            {},
            true};
        // Nine bytes are announced and four arrive. The rest can no longer come, so no handler
        // runs, and since no answer is expected, wire() also requires an empty log.
        QTest::newRow("half-close inside a request: closed unanswered") << WireCase{
            {{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 9\r\n\r\nhalf", 0, true}}, {}, {}, true};
        // The header value of 5,000 bytes passes maxHeaderBytes, which is 4,096. Unlike a 400 or a
        // 501, this refusal must leave the log empty.
        QTest::newRow("headers over the cap: 431")
            << WireCase{{{"GET /echo HTTP/1.1\r\nHost: t\r\nX-Big: " + QByteArray(5000, 'h') + "\r\n\r\n"}},
                        {{431, "Request Header Fields Too Large", {}}},
                        {},
                        true};
    }

    // Plays one row against a server built just for it, so neither limits nor open connections
    // carry over from row to row.
    void wire() {
        QFETCH(WireCase, wire);
        http::Server server(testRouter(), smallLimits());
        // Port 0 lets the system pick a free port, which server.port() then reports.
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        // Descriptor 2 is the standard error stream, where the server's log entries are expected.
        testing::StreamCapture errors(2);
        const testing::Exchange result = testing::exchange(
            server.port(), wire.sends, static_cast<int>(wire.answers.size()), wire.head, wire.closes, 5000);
        const QByteArray logged = errors.text();
        QVERIFY(result.connected);
        // Has to come before the loop: a mismatch ends the test here, so the index below stays
        // within both lists.
        QCOMPARE(result.answers.size(), wire.answers.size());
        for (qsizetype i = 0; i < wire.answers.size(); ++i) {
            const Answer& answer = result.answers[i];
            const Expected& expected = wire.answers[i];
            QCOMPARE(answer.status, expected.status);
            QCOMPARE(answer.body, expected.body);
            for (const auto& [name, value] : expected.headers) {
                // The placeholder makes a missing header fail with a readable value, since no row
                // expects that text.
                QCOMPARE(answer.header(name).value_or("<absent>"), value);
            }
            // An interim 100 is not a final answer and need not carry Date, a length or
            // X-Powered-By.
            if (answer.status != 100) {
                // The index is tested first because the head list is empty in most rows.
                checkCommonHeaders(answer, i < wire.head.size() && wire.head[i]);
            }
        }
        QCOMPARE(result.closedByServer, wire.closes);
        // The framework's own failures are logged to the standard error stream.
        const bool parseError =
            std::any_of(wire.answers.cbegin(), wire.answers.cend(),
                        [](const Expected& e) { return e.status == 400 || e.status == 501; });
        const bool handlerError = std::any_of(wire.answers.cbegin(), wire.answers.cend(),
                                              [](const Expected& e) { return e.status == 500; });
        // A row with a 400 or a 501 must have logged a parse error, and one with a 500 a handler
        // error. All others, including those with 404, 413 and 431, must have logged nothing.
        if (parseError) {
            QVERIFY2(logged.startsWith("ERROR - ") && logged.contains("\nError parsing request.\n"),
                     logged.constData());
        } else if (handlerError) {
            // The entry has to open the log and name the time with milliseconds, the method and
            // path, and the text of the exception thrown by fail().
            QVERIFY2(
                QRegularExpression(
                    QStringLiteral(
                        R"(^ERROR - \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} GET /throw\nError thrown by handler.\nhandler broke\n)"))
                    .match(QString::fromUtf8(logged))
                    .hasMatch(),
                logged.constData());
        } else {
            QCOMPARE(logged, QByteArray());
        }
    }

    // A flood of requests that cannot be parsed writes a few entries a second, then one count of
    // the rest, not three lines each.
    void parseErrorsLoggedAtAFewASecond() {
        http::Server server(testRouter(), smallLimits());
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        testing::StreamCapture errors(2);
        QList<Send> flood;
        for (int i = 0; i < 40; ++i) {
            flood.append({"GE(T /echo HTTP/1.1\r\nHost: t\r\n\r\n"});
        }
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 40; ++i) {
            // Each its own connection: the first refusal closes one.
            QCOMPARE(testing::exchange(server.port(), {flood[i]}, 1, {}, true, 2000).answers.value(0).status,
                     400);
        }
        const qint64 seconds = clock.elapsed() / 1000 + 1; // the seconds the flood touched
        // qWait() keeps this thread's event loop running while it waits, so timers that fall due
        // can still fire.
        QTest::qWait(1200);                                // the last second is over: its count is written
        const QByteArray logged = errors.text();
        const qsizetype entries = logged.count("Error parsing request.");
        // The limit being checked is five entries a second. The flood may straddle one more clock
        // second than its duration suggests, hence the extra one: a flood of 350 ms gives seconds
        // = 1 and allows 5 to 10 entries.
        QVERIFY2(entries >= 5 && entries <= 5 * (seconds + 1), logged.constData());
        const QRegularExpression counted(
            QStringLiteral(R"((\d+) more requests could not be parsed in that second)"));
        // A flood that spans several seconds can leave several counts, so they are added up.
        qint64 dropped = 0;
        for (auto match = counted.globalMatch(QString::fromUtf8(logged)); match.hasNext();) {
            dropped += match.next().captured(1).toLongLong();
        }
        // No request may vanish from the log: with 5 full entries, the counts must add up to 35.
        QCOMPARE(entries + dropped, 40);
    }

    // The head check runs on a request that waits for "100 Continue", before its body is read:
    // "100 Continue" only when it passes, and the handler then knows it passed.
    void headCheck_data() {
        QTest::addColumn<QList<Send>>("sends");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QByteArray>("lastBody");
        // How often the check ran. One run per request is expected, so a request that waited for
        // "100 Continue" must not be checked again once its body is in.
        QTest::addColumn<int>("checks");
        const QByteArray expecting =
            "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nExpect: 100-continue\r\n";
        QTest::newRow("passes: 100, then the answer")
            << QList<Send>{{expecting + "X-Key: good\r\n\r\n", 200}, {"ok"}} << QList<int>{100, 200}
            << QByteArray("POST /echo body=ok checked") << 1;
        // The client sends "ok" after the refusal all the same. Those bytes must not be taken as a
        // new request and answered.
        QTest::newRow("refused: its answer, no 100, closed")
            << QList<Send>{{expecting + "X-Key: bad\r\n\r\n", 200}, {"ok"}} << QList<int>{401}
            << QByteArray("refused") << 1;
        // Without Expect too: the head is judged before the body, which may never come.
        QTest::newRow("no Expect, refused: answered before the body, closed")
            << QList<Send>{{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 900\r\nX-Key: bad\r\n\r\n",
                            300}}
            << QList<int>{401} << QByteArray("refused") << 1;
        // The check's 100 means only "go on" here. It must not reach a client that did not send
        // Expect.
        QTest::newRow("no Expect, passes: no 100, the answer")
            << QList<Send>{{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nX-Key: good\r\n\r\nok"}}
            << QList<int>{200} << QByteArray("POST /echo body=ok checked") << 1;
        // Both requests arrive in one piece, so the second must wait its turn while the first is
        // being checked, and then get a check of its own.
        QTest::newRow("pipelined: each head checked")
            << QList<Send>{{"GET /echo HTTP/1.1\r\nHost: t\r\nX-Key: good\r\n\r\nPOST /echo "
                            "HTTP/1.1\r\nHost: t\r\nContent-Length: "
                            "2\r\nX-Key: good\r\n\r\nok"}}
            << QList<int>{200, 200} << QByteArray("POST /echo body=ok checked") << 2;
    }
    // Runs a row with a check that passes a request by returning status 100 and refuses it with
    // 401. The last expected status also tells how the connection ends: it stays open after a 200
    // and closes otherwise.
    void headCheck() {
        QFETCH(QList<Send>, sends);
        QFETCH(QList<int>, statuses);
        QFETCH(QByteArray, lastBody);
        QFETCH(int, checks);
        // Captured by reference in the check, so it is declared before the server and outlives it.
        int ran = 0;
        http::ServerOptions options = smallLimits();
        // The counter is raised before the first co_await, while the lambda holding the capture is
        // still in use. After the wait the coroutine touches only its parameter and its local,
        // which are kept in the coroutine's own frame.
        options.headCheck = [&ran](http::Request request) -> QCoro::Task<http::Response> {
            ++ran;
            // Records that the check ran without the body. If the body had been read first, the
            // check would return 401 and the passing rows would fail.
            const bool empty = request.body().isEmpty();
            co_await QCoro::sleepFor(
                std::chrono::milliseconds(20)); // an asynchronous check, like a backend call
            // The same text is passed in both cases, but it is seen by the client only with the
            // 401. A request without X-Key compares unequal to "good" and is refused too.
            co_return http::Response::text(request.header("x-key") == "good" && empty ? 100 : 401, "refused");
        };
        http::Router router;
        router.post(QStringLiteral("/echo"), [](http::Request request) -> QCoro::Task<http::Response> {
            co_return http::Response::text(200, "POST /echo body=" + request.body() +
                                                    (request.headChecked() ? " checked" : ""));
        });
        router.get(QStringLiteral("/echo"), [](http::Request request) -> QCoro::Task<http::Response> {
            co_return http::Response::text(200, request.headChecked() ? "checked" : "unchecked");
        });
        http::Server server(router.handler(), options);
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        QElapsedTimer clock;
        clock.start();
        const auto result = testing::exchange(server.port(), sends, static_cast<int>(statuses.size()), {},
                                              statuses.last() != 200, 3000);
        QList<int> got;
        for (const Answer& answer : result.answers) {
            got.append(answer.status);
        }
        QCOMPARE(got, statuses);
        QCOMPARE(result.closedByServer, statuses.last() != 200);
        if (statuses.last() != 200) {
            QVERIFY2(clock.elapsed() < 2000,
                     QByteArray::number(clock.elapsed()).constData()); // not held until some deadline
        }
        // Calling last() needs a non-empty list, which the comparison with statuses above has
        // already established.
        QCOMPARE(result.answers.last().body, lastBody);
        QCOMPARE(ran, checks);
    }

    // Status lines are written exactly.
    void statusLine() {
        http::Server server(testRouter(), smallLimits());
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        const auto result = testing::exchange(server.port(), {{get("/echo") + get("/nope")}}, 2);
        QCOMPARE(result.answers.size(), 2);
        QCOMPARE(result.answers[0].statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(result.answers[1].statusLine, QByteArray("HTTP/1.1 404 Not Found"));
    }

    // A slow handler on one connection does not hold up another connection.
    void slowRequestDoesNotBlockOthers() {
        http::Server server(testRouter(), smallLimits());
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        QElapsedTimer clock;
        clock.start();
        QTcpSocket slowClient;
        slowClient.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(slowClient.waitForConnected(2000));
        slowClient.write(get("/slow?ms=1500"));
        // write() only fills the socket's buffer; flush() hands the bytes to the system now, so
        // the slow request is on its way before the fast one starts.
        slowClient.flush();
        const auto fast = testing::exchange(server.port(), {{get("/echo")}}, 1);
        QCOMPARE(fast.answers.size(), 1);
        // Below the 1,500 ms of the slow handler, so the fast answer must have come while the
        // other was still waiting.
        QVERIFY2(clock.elapsed() < 1000, QByteArray::number(clock.elapsed()).constData());
        QTRY_VERIFY_WITH_TIMEOUT(slowClient.bytesAvailable() > 0, 5000);
        // Shows that the slow handler really waited, with 100 ms of slack for timers that fire a
        // little early.
        QVERIFY(clock.elapsed() >= 1400);
        QByteArray received;
        // The condition is evaluated again and again, and readAll() returns only new bytes, so
        // they are added up in case the answer comes in several parts.
        QTRY_VERIFY((received += slowClient.readAll()).endsWith("slow ms=1500"));
    }

    // The lower bound shows that a connection was not dropped too early, the upper bound that the
    // intended limit ended it and not a later one.
    void timeouts_data() {
        QTest::addColumn<QList<Send>>("sends");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        // Idle limit 600 ms, header limit 300 ms, body: 500 ms plus 1 s for every 1,000 bytes.
        QTest::newRow("idle connection closed") << QList<Send>{} << QList<int>{} << 550 << 1500;
        QTest::newRow("idle after an answer closed")
            << QList<Send>{{get("/echo")}} << QList<int>{200} << 550 << 1500;
        // The upper bound of 550 ms lies below the idle limit of 600 ms, so only the header limit
        // can make this row pass.
        QTest::newRow("unfinished headers closed")
            << QList<Send>{{"GET /echo HTTP/1.1\r\nHost:"}} << QList<int>{} << 250 << 550;
        // A piece arrives every 100 ms, yet the connection must end near 300 ms: the header
        // deadline is not renewed by new bytes.
        QTest::newRow("headers dripping in still closed")
            << QList<Send>{{"GET /echo HTTP/1.1\r\nHost: t\r\n", 100},
                           {"A: 1\r\n", 100},
                           {"B: 1\r\n", 100},
                           {"C: 1\r\n", 100}}
            << QList<int>{} << 250 << 550;
        // Each byte arrives well within the idle limit; the body's deadline still ends it.
        QList<Send> trickle{{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n", 100}};
        // One byte per 100 ms is 10 bytes a second against a minimum of 1,000. Even the full 100
        // bytes would add only 100 ms to the base of 500 ms, so the deadline falls well before the
        // 2 s these pieces take.
        for (int i = 0; i < 20; ++i) {
            trickle.append({"x", 100});
        }
        QTest::newRow("body trickled below the rate: 408 at the deadline")
            << trickle << QList<int>{408} << 450 << 900;
        // 1,500 bytes a second for 1.8 s: over three times the base deadline, above the minimum rate.
        QList<Send> steady{{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3000\r\n\r\n"}};
        // Ten pieces of 300 bytes make up the 3,000 announced. Nine pauses of 200 ms lie before
        // the last piece, which gives the 1.8 s.
        for (int i = 0; i < 10; ++i) {
            steady.append({QByteArray(300, 'y'), 200});
        }
        // After the last piece at about 1,800 ms the answer goes out and the connection idles for
        // 600 ms, so the close is due near 2,400 ms, between the bounds of 2,350 and 3,300.
        QTest::newRow("slow body above the rate passes")
            << steady << QList<int>{200} << 1800 + 550 << 1800 + 1500;
    }
    void timeouts() {
        QFETCH(QList<Send>, sends);
        QFETCH(QList<int>, statuses);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        http::ServerOptions options = smallLimits();
        // Raised above the 1,000 of smallLimits(), because the steady row sends 3,000 bytes and
        // would otherwise get a 413.
        options.maxBodyBytes = 10000;
        options.idleTimeout = std::chrono::milliseconds(600);
        options.headerTimeout = std::chrono::milliseconds(300);
        options.requestTimeout = std::chrono::milliseconds(500);
        options.minBytesPerSecond = 1000;
        http::Server server(testRouter(), options);
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        const auto result =
            testing::exchange(server.port(), sends, static_cast<int>(statuses.size()), {}, true, 6000);
        QList<int> got;
        for (const Answer& answer : result.answers) {
            got.append(answer.status);
        }
        QCOMPARE(got, statuses);
        QVERIFY(result.closedByServer);
        QVERIFY2(result.elapsedMs >= minMs && result.elapsedMs <= maxMs,
                 QByteArray::number(result.elapsedMs).constData());
    }

    // A client that stops reading a large answer is dropped once nothing has moved for the idle limit.
    void unreadAnswerDropped() {
        http::ServerOptions options = smallLimits();
        options.idleTimeout = std::chrono::milliseconds(600);
        http::Router router;
        router.get(QStringLiteral("/big"), [](http::Request) -> QCoro::Task<http::Response> {
            // 32 MiB is far more than the socket buffers are expected to hold, so the server
            // cannot hand over the whole answer while the client reads nothing.
            co_return http::Response::text(200, QByteArray(32 * 1024 * 1024, 'b'));
        });
        http::Server server(router.handler(), options);
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        // A plain socket is used because a QTcpSocket would read into its own buffer whenever the
        // event loop runs, and the answer would keep moving.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small receive buffer makes the stall come early. It is set before connecting, so that
        // it applies from the start of the connection.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(server.port());
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
        const QByteArray request = get("/big");
        QCOMPARE(::send(fd, request.constData(), request.size(), 0), request.size());
        // The counter is static and so belongs to no single server: a connection left open by an
        // earlier test would upset these numbers.
        QTRY_COMPARE_WITH_TIMEOUT(http::Server::openConnections(), 1, 2000);
        // Nothing is read: the server's write stalls, and the connection goes after the idle limit.
        QTRY_COMPARE_WITH_TIMEOUT(http::Server::openConnections(), 0, 3000);
        ::close(fd);
    }

    // Past the cap new connections are closed unanswered; an open keep-alive connection still
    // gets its answers, and once one closes a new one is served again.
    void connectionCap() {
        http::ServerOptions options = smallLimits();
        options.maxConnections = 2;
        http::Server server(testRouter(), options);
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        QTcpSocket kept;
        QTcpSocket second;
        for (QTcpSocket* socket : {&kept, &second}) {
            socket->connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(socket->waitForConnected(2000));
        }
        // A client can be connected before the server has accepted it, so the test waits for the
        // server's own count before it tries a third connection.
        QTRY_COMPARE(http::Server::openConnections(), 2);
        // One answer is asked for and a close is awaited. The request is sent to a connection that
        // the server drops without answering.
        const auto refused = testing::exchange(server.port(), {{get("/echo")}}, 1, {}, true, 2000);
        QVERIFY(refused.connected);
        QVERIFY(refused.closedByServer);
        QCOMPARE(refused.answers.size(), 0);
        QVERIFY2(refused.elapsedMs < 1000, QByteArray::number(refused.elapsedMs).constData());
        kept.write(get("/echo?x=kept"));
        // peek() leaves the bytes in the buffer, so the condition can be tried repeatedly until
        // the whole answer is there.
        QTRY_VERIFY(kept.bytesAvailable() > 0 && kept.peek(1000).endsWith("x=kept body="));
        second.abort();
        // The freed place must be counted before the next connection is opened, or that one would
        // be refused as well.
        QTRY_COMPARE(http::Server::openConnections(), 1);
        QCOMPARE(testing::exchange(server.port(), {{get("/echo")}}, 1).answers.value(0).status, 200);
    }

    // Every IPv4 interface (127.0.0.2 stands for "not only 127.0.0.1"); no IPv6.
    void listensOnIPv4Only() {
        http::Server server(testRouter(), smallLimits());
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        QCOMPARE(testing::exchange(server.port(), {{get("/echo")}}, 1, {}, false, 3000, "127.0.0.2")
                     .answers.size(),
                 1);
        QTcpSocket v6;
        v6.connectToHost(QHostAddress::LocalHostIPv6, server.port());
        QVERIFY(!v6.waitForConnected(1000));
    }

    // Several addresses share one port; an address this machine does not have is skipped and named.
    void listensOnSeveralAddresses() {
        http::Server server(testRouter(), smallLimits());
        const QHostAddress absent(QStringLiteral("198.51.100.254")); // TEST-NET-2: on no interface
        // Succeeds as long as some address works; the one that fails ends up in skipped(). With
        // port 0, the port chosen has to be the same for the addresses that are served, which the
        // IPv4 and IPv6 requests below confirm.
        QVERIFY(server.listen(
            {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6), absent}, 0));
        QCOMPARE(server.skipped().size(), 1);
        QVERIFY2(server.skipped().first().startsWith(u"198.51.100.254: "),
                 qPrintable(server.skipped().first()));
        QCOMPARE(testing::exchange(server.port(), {{get("/echo")}}, 1).answers.size(), 1);
        QTcpSocket v6;
        v6.connectToHost(QHostAddress::LocalHostIPv6, server.port());
        QVERIFY(v6.waitForConnected(1000));
        v6.write(get("/echo"));
        QTRY_VERIFY(v6.peek(1000).endsWith("GET /echo body="));
        // Not on the other IPv4 loopback addresses.
        QVERIFY(
            !testing::exchange(server.port(), {{get("/echo")}}, 1, {}, false, 1000, "127.0.0.2").connected);
        server.stop();
        QVERIFY(!server.isListening());
    }

    // A second server of the same process joins the listener; connections are dealt out in turn.
    void sharedListenerInProcess() {
        // Makes a handler whose answers carry the given name, which shows which server took a
        // connection.
        auto answer = [](QByteArray name) -> http::Handler {
            return [name](http::Request) -> QCoro::Task<http::Response> {
                co_return http::Response::text(200, name);
            };
        };
        http::Server first(answer("first"), smallLimits());
        QVERIFY(first.listen(QHostAddress::AnyIPv4, 0));
        http::Server second(answer("second"), smallLimits());
        QVERIFY2(second.listen(QHostAddress::AnyIPv4, first.port()), qPrintable(second.errorString()));
        QCOMPARE(second.port(), first.port());
        // A set, because the test does not depend on which server gets the first connection. Four
        // connections dealt out in turn reach both names, and repeats drop out.
        QSet<QByteArray> seen;
        for (int i = 0; i < 4; ++i) {
            const auto result = testing::exchange(first.port(), {{get("/")}}, 1);
            QCOMPARE(result.answers.size(), 1);
            seen.insert(result.answers[0].body);
        }
        QCOMPARE(seen, (QSet<QByteArray>{"first", "second"}));
        // One leaves: the other still serves on the same port.
        first.stop();
        QVERIFY(second.isListening());
        QCOMPARE(testing::exchange(second.port(), {{get("/")}}, 1).answers.value(0).body,
                 QByteArray("second"));
    }

    // A port that something outside the server's own bookkeeping holds (another process) fails.
    void portHeldElsewhereFails() {
        // Takes the port with plain system calls, so the server class knows nothing of this
        // listener and cannot join it as a second http::Server would.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // sin_port is still zero, so the system picks a port; getsockname() below reads back which
        // one.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(fd, 4), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // The port is stored in network byte order and must be converted before it is passed to
        // listen().
        const quint16 port = ntohs(address.sin_port);

        http::Server server(testRouter(), smallLimits());
        QVERIFY(!server.listen(QHostAddress::AnyIPv4, port));
        QCOMPARE(server.error(), QAbstractSocket::AddressInUseError);
        QVERIFY(!server.errorString().isEmpty());
        QVERIFY(!server.isListening());
        ::close(fd);
        // Uses the same object again, so a failed listen() must not leave it in a state that
        // prevents a later one.
        QVERIFY(server.listen(QHostAddress::AnyIPv4, port)); // free again
    }

    // stop() closes the listener; a request in flight still gets its answer, then the connection closes.
    void stopClosesListener() {
        http::Server server(testRouter(), smallLimits());
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        // Kept in a variable because port() returns 0 once the server has stopped.
        const quint16 port = server.port();
        QTcpSocket busy;
        busy.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(busy.waitForConnected(2000));
        busy.write(get("/slow?ms=300"));
        // Gives the server time to read the request and start the 300 ms handler, so that stop()
        // comes in the middle of it.
        QTest::qWait(100);
        server.stop();
        QVERIFY(!server.isListening());
        QCOMPARE(server.port(), quint16(0));
        QVERIFY(!testing::exchange(port, {{get("/echo")}}, 1, {}, false, 1000).connected);
        // The closed state is awaited first, so the answer is complete when it is read; received
        // bytes can still be read after the disconnect.
        QTRY_VERIFY_WITH_TIMEOUT(busy.state() == QAbstractSocket::UnconnectedState, 3000);
        const auto answers = testing::parseAnswers(busy.readAll());
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].body, QByteArray("slow ms=300"));
        // The request did not ask for a close. The header shows that an answer written after
        // stop() announces it.
        QCOMPARE(answers[0].header("connection"), std::optional<QByteArray>("close"));
    }

    // A streamed answer: the head without a length at once, each piece as it is written (past
    // the idle limit), the end closes the connection; a peer that leaves or a server that stops
    // tells the writer.
    void streamedAnswer_data() {
        QTest::addColumn<QByteArray>("ending"); // who ends it: writer, peer or server
        QTest::newRow("writer ends") << QByteArray("writer");
        QTest::newRow("peer leaves") << QByteArray("peer");
        QTest::newRow("server stops") << QByteArray("server");
    }
    void streamedAnswer() {
        QFETCH(QByteArray, ending);
        // The handler stores its stream here, so the test can go on writing after the handler has
        // returned. It is declared before the server, whose handler refers to it.
        std::shared_ptr<http::ResponseStream> stream;
        http::ServerOptions options = smallLimits();
        options.idleTimeout = std::chrono::milliseconds(300);
        http::Server server(
            [&stream](http::Request) -> QCoro::Task<http::Response> {
                http::Response response;
                response.setHeader("content-type", "text/event-stream");
                response.stream = std::make_shared<http::ResponseStream>();
                // Written before the response is handed to the server, so the stream has to keep
                // this piece until the connection starts sending.
                response.stream->write("first\n");
                stream = response.stream;
                co_return response;
            },
            options);
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(client.waitForConnected(2000));
        client.write(get("/events"));
        QByteArray received;
        QTRY_VERIFY((received += client.readAll()).endsWith("first\n"));
        QVERIFY2(received.startsWith("HTTP/1.1 200 OK\r\n"), received.constData());
        // Without a length, the client can tell the end of the body only by the end of the
        // connection, which is why "connection: close" is checked next.
        QVERIFY2(!received.toLower().contains("content-length"), received.constData());
        QVERIFY(received.contains("connection: close\r\n"));
        bool closed = false;
        connect(stream.get(), &http::ResponseStream::closed, this, [&closed] { closed = true; });

        // 500 ms of silence against an idle limit of 300 ms.
        QTest::qWait(500); // past the idle limit: a stream is not idle
        stream->write("second\n");
        QTRY_VERIFY((received += client.readAll()).endsWith("second\n"));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
        QVERIFY(!closed);

        if (ending == "writer") {
            stream->write("last\n");
            // Ending straight after a write must still deliver that piece: "last" is expected at
            // the client once the connection is closed.
            stream->end();
            QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 3000);
            QVERIFY((received += client.readAll()).endsWith("last\n"));
        } else if (ending == "peer") {
            client.abort();
        } else {
            // Unlike an ordinary request in flight, a stream has no end to wait for, so stopping
            // the server has to close it.
            server.stop();
            QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 3000);
        }
        // However the stream ended, the writer must get the closed signal and find the stream no
        // longer open.
        QTRY_VERIFY_WITH_TIMEOUT(closed, 3000);
        QVERIFY(!stream->isOpen());
        stream->write("nobody reads this\n"); // no effect, no crash
    }

    // The 413 answer is the one the options give.
    void bodyTooLargeAnswerFromOptions() {
        http::ServerOptions options = smallLimits();
        // Builds the whole answer, so its type and body can differ from the plain text that the
        // 413 rows of wire_data() expect.
        options.bodyTooLarge = [] {
            http::Response response;
            response.status = 413;
            response.setHeader("content-type", "application/json");
            response.body = R"({"status":"error","message":"Request body too large"})";
            return response;
        };
        http::Server server(testRouter(), options);
        QVERIFY(server.listen(QHostAddress::AnyIPv4, 0));
        // Only the headers are sent. The 5,000 bytes announced never follow, so the answer must
        // come from Content-Length alone.
        const auto result = testing::exchange(
            server.port(), {{"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n"}}, 1, {}, true);
        QCOMPARE(result.answers.size(), 1);
        QCOMPARE(result.answers[0].status, 413);
        QCOMPARE(result.answers[0].body,
                 QByteArray(R"({"status":"error","message":"Request body too large"})"));
        QVERIFY(result.closedByServer);
    }
};

// Creates a QCoreApplication, which supplies the event loop that sockets and timers need without a
// display. The .moc include after it is required because a class with Q_OBJECT is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
