#pragma once

// Support for the server and API-key tests: a host whose connectivity source the test controls,
// the HTTPS backend stub's environment, API keys made by PHP, and the stub's request log.

#include "runtime/app_host.h"
#include "runtime/logging.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <optional>

namespace testing {

/// The machine's network as the test sets it, counting how often it was asked.
class FixedConnectivity : public runtime::Connectivity {
public:
    FixedConnectivity()
        : runtime::Connectivity(QString(), false) {}
    [[nodiscard]] QStringList check() const override {
        ++queries;
        return kinds;
    }
    QStringList kinds{QStringLiteral("wifi")};
    mutable int queries = 0;
};

/// App's host for tests: settings of the test's choice, and a network the test sets.
class ServerTestHost : public runtime::AppHost {
public:
    ServerTestHost() {
        // As the program does: App's console lines on stdout, here in front of Qt Test's handler.
        runtime::installMessageHandler();
    }
    ~ServerTestHost() override = default;
    ServerTestHost(const ServerTestHost&) = delete;
    ServerTestHost& operator=(const ServerTestHost&) = delete;

    void setConnectivity(const QStringList& kinds) { m_connectivity.kinds = kinds; }
    [[nodiscard]] int connectivityQueries() const { return m_connectivity.queries; }

    printing::PrintService* printService() override { return nullptr; }
    [[nodiscard]] const runtime::Settings& settings() const override { return m_settings; }
    [[nodiscard]] const runtime::Connectivity& connectivity() const override { return m_connectivity; }
    QObject* scope() override { return m_scope.get(); }
    QQmlEngine* qmlEngine() override { return nullptr; }
    bool showRoot(const QUrl&) override { return false; }

    /// Deletes the scope (as the agent does when it stops) and makes a fresh one.
    void endScope() { m_scope = std::make_unique<QObject>(); }

    runtime::Settings m_settings;

private:
    FixedConnectivity m_connectivity;
    std::unique_ptr<QObject> m_scope = std::make_unique<QObject>();
};

/// The backend stub's environment (tests/fixtures/backend/start.sh).
struct BackendFixture {
    QString host;
    QString caFile;
    QString dir;
    QString appKey;

    static std::optional<BackendFixture> fromEnvironment() {
        const QString host = qEnvironmentVariable("TOLVANE_TEST_BACKEND_HOST");
        const QString ca = qEnvironmentVariable("TOLVANE_TEST_BACKEND_CA");
        const QString dir = qEnvironmentVariable("TOLVANE_TEST_BACKEND_DIR");
        const QString key = qEnvironmentVariable("TOLVANE_TEST_APP_KEY");
        if (host.isEmpty() || ca.isEmpty() || dir.isEmpty() || key.isEmpty()) {
            return std::nullopt;
        }
        return BackendFixture{host, ca, dir, key};
    }

    /// Every request the stub has recorded, oldest first.
    [[nodiscard]] QList<QJsonObject> requests() const {
        QFile log(dir + QStringLiteral("/requests.log"));
        QList<QJsonObject> entries;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : log.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    entries.append(QJsonDocument::fromJson(line).object());
                }
            }
        }
        return entries;
    }

    /// The recorded requests whose body is exactly {"token":<token>}.
    [[nodiscard]] QList<QJsonObject> requestsWithToken(const QString& token) const {
        QList<QJsonObject> found;
        for (const QJsonObject& entry : requests()) {
            const QJsonDocument body =
                QJsonDocument::fromJson(entry.value(QStringLiteral("body")).toString().toUtf8());
            if (body.isObject() &&
                body.object().value(QStringLiteral("token")).toString(QStringLiteral("\x01")) == token) {
                found.append(entry);
            }
        }
        return found;
    }
};

/// Under CI=true a missing fixture is a failure; locally the test is skipped with the reason.
#define REQUIRE_BACKEND(fixture)                                                                             \
    const std::optional<testing::BackendFixture> fixture = testing::BackendFixture::fromEnvironment();       \
    if (!fixture) {                                                                                          \
        if (qEnvironmentVariable("CI") == u"true") {                                                         \
            QFAIL("TOLVANE_TEST_BACKEND_* / TOLVANE_TEST_APP_KEY are not set: start "                        \
                  "tests/fixtures/backend/start.sh");                                                        \
        }                                                                                                    \
        QSKIP("the backend stub is not running (tests/fixtures/backend/start.sh)");                          \
    }

/// Runs tests/fixtures/keys/make-key.php with `arguments`; the key it prints, or an empty text.
inline QString makeKey(const QStringList& arguments) {
    QProcess php;
    php.start(QStringLiteral("php"),
              QStringList{QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/keys/make-key.php")} +
                  arguments);
    if (!php.waitForFinished(20000) || php.exitCode() != 0) {
        qWarning() << "make-key.php failed:" << php.readAllStandardError();
        return {};
    }
    return QString::fromLatin1(php.readAllStandardOutput()).trimmed();
}

/// A token of a kind the stub understands, unique to this call.
inline QString uniqueToken(const QString& kind) {
    return kind + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

/// A TCP port that was free a moment ago.
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

} // namespace testing
