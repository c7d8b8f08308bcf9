// The agent's request edge on the wire: who may call (the Host a request names), a request
// refused on its head before any of its body is read, and HEAD answering with GET's length.
#include "tst_server_support.h"

#include "raw_client.h"

#include "app/api/route_table.h"
#include "app/api/server.h"

#include <QCoro/QCoroTask>
#include <QNetworkInterface>

using testing::Answer;

namespace {

// An IPv4 address of this machine other than loopback, as a Host header would carry it.
QByteArray ownAddress() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            return address.toString().toLatin1();
        }
    }
    return {};
}

const QByteArray kHostRefused = R"({"status":"error","message":"Host not allowed"})";

} // namespace

class TestRequestEdge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // 401 (no key) shows a request that passed the Host check; 403 one that did not.
    void hosts_data() {
        QTest::addColumn<QByteArray>("request"); // "PORT" and "OWN" are filled in
        QTest::addColumn<int>("status");
        auto get = [](const QByteArray& host, const QByteArray& extra = {}) {
            return "GET /status HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
        };
        QTest::newRow("localhost") << get("localhost:PORT") << 401;
        QTest::newRow("localhost, other case, trailing dot") << get("LocalHost.:PORT") << 401;
        QTest::newRow("a name under localhost") << get("app.localhost:PORT") << 401;
        QTest::newRow("127.0.0.1") << get("127.0.0.1:PORT") << 401;
        QTest::newRow("elsewhere in 127/8") << get("127.8.9.10") << 401;
        QTest::newRow("[::1]") << get("[::1]:PORT") << 401;
        QTest::newRow("this machine's own address") << get("OWN:PORT") << 401;
        QTest::newRow("listed host") << get("printer.office.example:PORT") << 401;
        QTest::newRow("listed host, other case") << get("Printer.Office.Example") << 401;
        QTest::newRow("no Host (HTTP/1.0)") << QByteArray("GET /status HTTP/1.0\r\n\r\n") << 401;
        // A page that points its own name at 127.0.0.1 (DNS rebinding), with or without Origin.
        QTest::newRow("foreign name") << get("rebind.example:PORT") << 403;
        QTest::newRow("foreign name with Origin")
            << get("rebind.example:PORT", "Origin: http://rebind.example:PORT\r\n") << 403;
        QTest::newRow("foreign name, pre-flight")
            << QByteArray("OPTIONS /status HTTP/1.1\r\nHost: rebind.example\r\nOrigin: "
                          "http://rebind.example\r\n\r\n")
            << 403;
        QTest::newRow("foreign address") << get("203.0.113.9:PORT") << 403;
        QTest::newRow("localhost only as a suffix") << get("evillocalhost") << 403;
        QTest::newRow("localhost only as a prefix") << get("localhost.rebind.example") << 403;
        // A Host that HTTP itself refuses never reaches the check: 400.
        QTest::newRow("two Host fields") << get("localhost\r\nHost: rebind.example") << 400;
        QTest::newRow("a port that is not one") << get("localhost:80x") << 400;
        QTest::newRow("a port past 65535") << get("127.0.0.1:99999") << 400;
        QTest::newRow("no Host (HTTP/1.1)") << QByteArray("GET /status HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("absolute-form target names the host")
            << QByteArray("GET http://rebind.example/status HTTP/1.1\r\nHost: localhost\r\n\r\n") << 403;
    }
    void hosts() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        testing::ServerTestHost host;
        host.m_settings.port = testing::freePort();
        host.m_settings.listenAddresses = {QHostAddress(QHostAddress::AnyIPv4)};
        host.m_settings.allowedHosts = {QStringLiteral("printer.office.example")};
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));
        const QByteArray own = ownAddress();
        QVERIFY2(!own.isEmpty() || !request.contains("OWN"),
                 "this machine has no IPv4 address besides loopback");
        request.replace("PORT", QByteArray::number(host.m_settings.port)).replace("OWN", own);

        const auto result = testing::exchange(host.m_settings.port, {{request}}, 1, {}, true, 3000);
        const Answer answer = result.answers.value(0);
        QCOMPARE(answer.status, status);
        if (status == 403) {
            QCOMPARE(answer.body, kHostRefused);
            QVERIFY(!answer.header("Access-Control-Allow-Origin")); // the page may not even read the refusal
        }
        QVERIFY(result.closedByServer); // refused on its head either way: no key
    }

    // Without a valid key the answer comes as soon as the head is in, before any of the body,
    // and the connection closes: a caller without a key cannot hold it with a slow upload.
    void refusedBeforeTheBody_data() {
        QTest::addColumn<QByteArray>("keyHeader");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no key") << QByteArray() << QByteArray("Missing API Key");
        QTest::newRow("a key that does not decrypt")
            << QByteArray("x-api-key: bm90IGEga2V5\r\n") << QByteArray("Invalid Vornik API Key or Token");
    }
    void refusedBeforeTheBody() {
        QFETCH(QByteArray, keyHeader);
        QFETCH(QByteArray, message);
        testing::ServerTestHost host;
        host.m_settings.applicationKey = QStringLiteral("base64:") + QByteArray(32, 'k').toBase64();
        host.m_settings.authBackendHost = QStringLiteral("127.0.0.1:%1").arg(testing::freePort());
        host.m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));
        const QByteArray head =
            "POST /v1/print/raw HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
            "Content-Length: 1000000\r\n" +
            keyHeader + "\r\n";
        const auto result =
            testing::exchange(host.m_settings.port, {{head + "{\"image\":\""}}, 1, {}, true, 5000);
        QCOMPARE(result.answers.size(), 1);
        QCOMPARE(result.answers[0].status, 401);
        QVERIFY2(result.answers[0].body.contains(message), result.answers[0].body.constData());
        QVERIFY(result.closedByServer);
        QVERIFY2(result.elapsedMs < 2000, QByteArray::number(result.elapsedMs).constData());
    }

    // Every GET route answers HEAD with the status and the length its GET answer has.
    void headLengthIsGetLength() {
        REQUIRE_BACKEND(backend);
        const QByteArray key =
            testing::makeKey({"--token=" + testing::uniqueToken("ok-"), "--app-key=" + backend->appKey})
                .toLatin1();
        QVERIFY(!key.isEmpty());
        testing::ServerTestHost host;
        host.m_settings.applicationKey = backend->appKey;
        host.m_settings.authBackendHost = backend->host;
        host.m_settings.authBackendCaFile = backend->caFile;
        host.m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));
        int routes = 0;
        const http::Router table = app::routeTable(&host);
        for (const http::Router::Entry& entry : table.entries()) {
            if (entry.method != "GET") {
                continue;
            }
            ++routes;
            QString target = entry.path;
            target.replace(QLatin1Char('*'), QLatin1Char('1'));
            const QByteArray request =
                " " + target.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\nx-api-key: " + key + "\r\n\r\n";
            const auto got = testing::exchange(host.m_settings.port, {{"GET" + request + "HEAD" + request}},
                                               2, {false, true});
            QCOMPARE(got.answers.size(), 2);
            QCOMPARE(got.answers[1].status, got.answers[0].status);
            QVERIFY(got.answers[1].body.isEmpty());
            QCOMPARE(got.answers[1].header("content-length").value_or("<absent>"),
                     QByteArray::number(got.answers[0].body.size()));
        }
        QVERIFY(routes >= 5);
    }
};

QTEST_GUILESS_MAIN(TestRequestEdge)
#include "tst_request_edge.moc"
