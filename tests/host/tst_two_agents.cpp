// Two agents built side by side in one process, each with its own settings, port, job store and
// print service, printing through the private scheduler: whatever one keeps (its jobs, its
// current printer, its event streams, its origins) the other must not see. State kept for the
// whole process would show here as one agent answering with the other's.

#include "agent.h"
#include "app/api/server.h"
#include "e2e_support.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using e2e::HttpReply;
using e2e::Json;

namespace {

struct AgentUnderTest {
    QTemporaryDir folder;
    std::unique_ptr<host::Agent> agent;
    quint16 port = 0;

    [[nodiscard]] QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
};

runtime::Settings settingsFor(const QString& origin, int maxEventStreams, const QString& storeFile) {
    runtime::Settings settings;
    settings.applicationKey = qEnvironmentVariable("TOLVANE_TEST_APP_KEY");
    settings.authBackendHost = qEnvironmentVariable("TOLVANE_TEST_BACKEND_HOST");
    settings.authBackendCaFile = qEnvironmentVariable("TOLVANE_TEST_BACKEND_CA");
    settings.headless = true;
    settings.port = 0; // the system's choice: read back from the agent's server
    settings.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
    settings.allowedOrigins = {origin};
    settings.maxEventStreams = maxEventStreams;
    settings.jobStoreFile = storeFile;
    return settings;
}

} // namespace

class TestTwoAgents : public QObject {
    Q_OBJECT

    AgentUnderTest m_a;
    AgentUnderTest m_b;
    QByteArray m_key;
    QNetworkAccessManager m_network;

    bool start(AgentUnderTest& under, const QString& origin, int maxEventStreams) {
        if (!under.folder.isValid()) {
            return false;
        }
        under.agent = std::make_unique<host::Agent>(
            settingsFor(origin, maxEventStreams, under.folder.filePath(QStringLiteral("jobs.sqlite"))));
        if (!under.agent->start()) {
            return false;
        }
        // The start is queued on the event loop.
        for (int waited = 0; !under.agent->apiServer()->isListening() && waited < 10000; waited += 20) {
            QTest::qWait(20);
        }
        under.port = under.agent->apiServer()->port();
        return under.port != 0;
    }

    HttpReply printLabel(const AgentUnderTest& under, const QByteArray& name) {
        const Json body = {{"printer", "Label Printer 4x6"},
                           {"jobName", name.toStdString()},
                           {"data", QByteArray("^XA^FO50,50^FD" + name + "^FS^XZ").toBase64().toStdString()}};
        return e2e::fetch(m_network, "POST", under.url(QStringLiteral("/v1/print/bytes")), m_key,
                          QByteArray::fromStdString(body.dump()));
    }

private Q_SLOTS:
    void initTestCase() {
        REQUIRE_E2E_FIXTURES();
        m_key = e2e::makeApiKey(e2e::validToken());
        QVERIFY(!m_key.isEmpty());
        QVERIFY(start(m_a, QStringLiteral("https://a.example"), 1));
        QVERIFY(start(m_b, QStringLiteral("https://b.example"), 1));
        QVERIFY(m_a.port != m_b.port);
    }

    void cleanupTestCase() {
        for (AgentUnderTest* under : {&m_a, &m_b}) {
            if (under->agent) {
                under->agent->stop();
            }
        }
    }

    // Each prints through its own service; each job is read and listed only by the agent that
    // submitted it.
    void eachAgentKeepsItsOwnJobs() {
        const HttpReply fromA = printLabel(m_a, "from A");
        const HttpReply fromB = printLabel(m_b, "from B");
        QCOMPARE(fromA.status, 200);
        QCOMPARE(fromB.status, 200);
        const qint64 idA = Json::parse(fromA.body.toStdString()).value("jobId", qint64{0});
        const qint64 idB = Json::parse(fromB.body.toStdString()).value("jobId", qint64{0});
        QVERIFY(idA > 0 && idB > 0 && idA != idB);

        const auto job = [this](const AgentUnderTest& under, qint64 id) {
            return e2e::fetch(m_network, "GET", under.url(QStringLiteral("/v1/jobs/%1").arg(id)), m_key)
                .status;
        };
        QCOMPARE(job(m_a, idA), 200);
        QCOMPARE(job(m_b, idB), 200);
        QCOMPARE(job(m_a, idB), 404);
        QCOMPARE(job(m_b, idA), 404);

        const HttpReply listedByA = e2e::fetch(m_network, "GET", m_a.url(QStringLiteral("/v1/jobs")), m_key);
        QCOMPARE(listedByA.status, 200);
        QList<qint64> ids;
        const Json listing = Json::parse(listedByA.body.toStdString());
        for (const Json& listed : listing.at("jobs")) {
            ids.append(listed.at("id").get<qint64>());
        }
        QVERIFY2(ids == QList<qint64>{idA}, listedByA.body.constData());
    }

    // Each answers by its own settings: its origin is allowed, the other's is not.
    void eachAgentHasItsOwnOrigins() {
        const auto preflight = [this](const AgentUnderTest& under, const QByteArray& origin) -> QByteArray {
            QNetworkRequest request{QUrl(under.url(QStringLiteral("/v1/printers")))};
            request.setRawHeader("Origin", origin);
            request.setRawHeader("Access-Control-Request-Method", "GET");
            std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, "OPTIONS"));
            for (int waited = 0; !reply->isFinished() && waited < 10000; waited += 20) {
                QTest::qWait(20);
            }
            return reply->rawHeader("Access-Control-Allow-Origin");
        };
        QCOMPARE(preflight(m_a, "https://a.example"), QByteArray("https://a.example"));
        QCOMPARE(preflight(m_b, "https://b.example"), QByteArray("https://b.example"));
        QVERIFY(preflight(m_a, "https://b.example") != QByteArray("https://b.example"));
        QVERIFY(preflight(m_b, "https://a.example") != QByteArray("https://a.example"));
    }

    // Event streams count against each agent's own limit (one each): A's stream fills A, not B.
    void eventStreamsAreCountedPerAgent() {
        e2e::EventStream first(m_a.port, m_key);
        QCOMPARE(first.status(), 200);
        e2e::EventStream second(m_a.port, m_key);
        QCOMPARE(second.status(), 503);
        e2e::EventStream onB(m_b.port, m_key);
        QCOMPARE(onB.status(), 200);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    TestTwoAgents test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_two_agents.moc"
