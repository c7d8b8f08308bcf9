// API-key confirmations at the backend's pace, through the agent's real server and stages against
// the HTTPS backend stub: a burst with one key makes one backend call and shares its verdict; keys
// of their own are confirmed side by side, not six at a time (on one connection where the backend
// speaks HTTP/2); a held confirmation delays only the requests that carry its key. The stub holds
// answers until the test releases them, so what overlaps is shown without timing on a busy machine.
#include "tst_server_support.h"

#include "raw_client.h"

#include "app/api/server.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// Requests sent at once on connections of their own, answered in any order.
class Burst {
public:
    Burst(quint16 port, const QList<QByteArray>& keys) {
        for (const QByteArray& key : keys) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            socket->write("GET /status HTTP/1.1\r\nHost: localhost\r\nx-api-key: " + key + "\r\n\r\n");
            m_sockets.push_back(std::move(socket));
            m_received.append(QByteArray());
        }
    }

    /// The statuses of the answers in so far, by request; 0 for none yet.
    QList<int> statuses() {
        QList<int> result;
        for (size_t i = 0; i < m_sockets.size(); ++i) {
            m_received[static_cast<qsizetype>(i)] += m_sockets[i]->readAll();
            const QList<testing::Answer> answers = testing::parseAnswers(m_received[static_cast<qsizetype>(i)]);
            result.append(answers.isEmpty() ? 0 : answers.first().status);
        }
        return result;
    }

    int answered() {
        const QList<int> all = statuses();
        return static_cast<int>(all.size() - all.count(0));
    }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QList<QByteArray> m_received;
};

} // namespace

class TestKeyConfirmation : public QObject {
    Q_OBJECT

    std::optional<testing::BackendFixture> m_backend;
    std::unique_ptr<testing::ServerTestHost> m_host;
    QNetworkAccessManager m_control;

    QByteArray keyFor(const QString& token) {
        return testing::makeKey({"--token=" + token, "--app-key=" + m_backend->appKey}).toLatin1();
    }

    // `count` keys with tokens of their own of the given kind; the tokens go to `tokens`.
    QList<QByteArray> keysFor(const QString& kind, int count, QStringList* tokens) {
        QList<QByteArray> keys;
        for (int i = 0; i < count; ++i) {
            tokens->append(testing::uniqueToken(kind));
            keys << keyFor(tokens->last());
        }
        return keys;
    }

    // Lets the stub answer the held requests with `token`; how many it found held.
    int release(const QString& token) {
        QNetworkRequest request(QUrl(QStringLiteral("https://") + m_backend->host + QStringLiteral("/control/release")));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(m_backend->caFile));
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QJsonObject body;
        body.insert(QStringLiteral("release"), token);
        std::unique_ptr<QNetworkReply> reply(m_control.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000)) {
            return -1;
        }
        return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("released")).toInt(-1);
    }

    // Releases `token` once the stub holds at least one request with it.
    bool releaseWhenHeld(const QString& token) {
        return QTest::qWaitFor([&] { return release(token) > 0; }, 5000);
    }

private Q_SLOTS:
    void init() {
        m_backend = testing::BackendFixture::fromEnvironment();
        if (!m_backend) {
            REQUIRE_BACKEND(backend);
        }
        m_host = std::make_unique<testing::ServerTestHost>();
        m_host->m_settings.applicationKey = m_backend->appKey;
        m_host->m_settings.authBackendHost = m_backend->host;
        m_host->m_settings.authBackendCaFile = m_backend->caFile;
        m_host->m_settings.port = testing::freePort();
        QVERIFY(QCoro::waitFor(app::startServer(m_host.get())).startsWith(u"Vornik"));
    }
    void cleanup() { m_host.reset(); }

    // Twenty requests with one key while the backend holds its answer: one backend call, and
    // all twenty get its verdict. Once handed out, nothing is kept: the next request asks again.
    void burstSharesOneConfirmation_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << "hold-ok-" << 200;
        QTest::newRow("refused") << "hold-status-401-" << 401;
        QTest::newRow("backend failing") << "hold-status-502-" << 503;
    }
    void burstSharesOneConfirmation() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        const QString token = testing::uniqueToken(kind);
        const QByteArray key = keyFor(token);
        testing::StreamCapture out(1);

        Burst burst(m_host->m_settings.port, QList<QByteArray>(20, key));
        QTRY_COMPARE_WITH_TIMEOUT(m_backend->requestsWithToken(token).size(), 1, 5000);
        QTest::qWait(300); // every request of the burst reaches the key check meanwhile
        QCOMPARE(burst.answered(), 0);
        QVERIFY(releaseWhenHeld(token));
        QTRY_COMPARE_WITH_TIMEOUT(burst.answered(), 20, 5000);
        QCOMPARE(burst.statuses(), QList<int>(20, status));
        QCOMPARE(m_backend->requestsWithToken(token).size(), 1);

        Burst next(m_host->m_settings.port, {key});
        QTRY_COMPARE_WITH_TIMEOUT(m_backend->requestsWithToken(token).size(), 2, 5000);
        QVERIFY(releaseWhenHeld(token));
        QTRY_COMPARE_WITH_TIMEOUT(next.statuses(), QList<int>{status}, 5000);
        QVERIFY(!out.text().contains(key));
    }

    // Twenty keys of their own whose confirmations the backend holds: all twenty reach it at once
    // (no pool of six queues the rest), and a request with yet another key is answered while they
    // are still held. Released, they all get their answers.
    void keysConfirmedSideBySide() {
        QStringList tokens;
        const QList<QByteArray> keys = keysFor(QStringLiteral("hold-ok-"), 20, &tokens);
        const QByteArray otherKey = keyFor(testing::uniqueToken(QStringLiteral("ok-")));
        testing::StreamCapture out(1);
        Burst held(m_host->m_settings.port, keys);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(tokens.cbegin(), tokens.cend(),
                                             [&](const QString& token) { return m_backend->requestsWithToken(token).size() == 1; }),
                                 10000);

        Burst other(m_host->m_settings.port, {otherKey});
        QTRY_COMPARE_WITH_TIMEOUT(other.statuses(), QList<int>{200}, 5000);
        QCOMPARE(held.answered(), 0);

        for (const QString& token : tokens) {
            QVERIFY(releaseWhenHeld(token));
        }
        QTRY_COMPARE_WITH_TIMEOUT(held.statuses(), QList<int>(20, 200), 5000);
    }

    // Over HTTP/2 (nghttpd, answering every POST with 200) a burst's confirmations are streams of
    // the one connection the first request opened.
    void http2BackendSharesOneConnection() {
        const QString nghttpd = QStandardPaths::findExecutable(QStringLiteral("nghttpd"), {"/usr/sbin", "/usr/bin"});
        if (nghttpd.isEmpty()) {
            if (qEnvironmentVariable("CI") == u"true") {
                QFAIL("nghttpd is not installed (Debian nghttp2-server)");
            }
            QSKIP("nghttpd is not installed (Debian nghttp2-server)");
        }
        QTemporaryDir root;
        const quint16 port = testing::freePort();
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(nghttpd, {"--echo-upload", "-v", "-d", root.path(), "-a", "127.0.0.1", QString::number(port),
                               m_backend->dir + "/server-key.pem", m_backend->dir + "/server.pem"});
        QVERIFY(server.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += server.readAll()).contains("listen"), 5000);
        m_host->m_settings.authBackendHost = QStringLiteral("127.0.0.1:%1").arg(port);

        QStringList tokens;
        QList<QByteArray> keys = keysFor(QStringLiteral("h2-"), 21, &tokens);
        testing::StreamCapture out(1);
        Burst first(m_host->m_settings.port, {keys.takeFirst()});
        QTRY_COMPARE_WITH_TIMEOUT(first.statuses(), QList<int>{200}, 5000);
        Burst burst(m_host->m_settings.port, keys);
        QTRY_COMPARE_WITH_TIMEOUT(burst.statuses(), QList<int>(20, 200), 5000);
        QTest::qWait(100);
        log += server.readAll();
        server.kill();
        server.waitForFinished();

        QVERIFY2(log.contains("The negotiated protocol: h2"), log.left(2000).constData());
        QCOMPARE(log.count("SSL/TLS handshake completed"), 1);
        QCOMPARE(log.count(":path: /api/v1/auth/me"), 21);
    }
};

QTEST_GUILESS_MAIN(TestKeyConfirmation)
#include "tst_key_confirmation.moc"
