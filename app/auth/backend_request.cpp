#include "backend_request.h"

#include "app/auth/backend_client.h"
#include "app/auth/outcome.h"

#include <QStringDecoder>

#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

namespace {

std::runtime_error failure(const QString& description) {
    return std::runtime_error(description.toStdString());
}

// One client per CA file for the agent, kept in its scope: its kept-alive connections to the
// backend save a handshake on every request after the first, and a connection is never reused
// under another trust setting. Certificates are still checked on every new connection, and every
// request keeps its own time limit. Only the GUI thread calls this.
BackendClient* backendClient(runtime::AppHost* host, const QString& caFile) {
    const QString name = QStringLiteral("backend-client:") + caFile;
    auto* client = host->scope()->findChild<BackendClient*>(name, Qt::FindDirectChildrenOnly);
    if (client == nullptr) {
        client = new BackendClient(caFile, host->scope());
        client->setObjectName(name);
    }
    return client;
}

} // namespace

QCoro::Task<QVariantMap> postBackendRequest(runtime::AppHost* host, nlohmann::ordered_json body) {
    if (host == nullptr) {
        throw failure(QStringLiteral("the agent has no settings"));
    }
    const runtime::Settings settings = host->settings();
    const std::chrono::milliseconds limit(settings.backendTimeoutMs);

    // Asked before every confirmation; a burst of them reads the interface list once a second.
    if (!host->connectivity().isOnlineWithin(std::chrono::seconds(1))) {
        co_return QVariantMap{{QStringLiteral("StatusCode"), 503},
                              {QStringLiteral("Data"), QStringLiteral("No Internet Connection.")}};
    }

    const QUrl url(QStringLiteral("https://") + settings.authBackendHost + QStringLiteral("/api/v1/auth/me"),
                   QUrl::StrictMode);
    if (!url.isValid() || url.path() != u"/api/v1/auth/me" || url.host().isEmpty() ||
        !url.userInfo().isEmpty()) {
        throw failure(
            QStringLiteral("the authentication backend host is not a host name with an optional port"));
    }
    // A redirect is an answer other than 200, i.e. a refusal: the token goes to the one host configured.
    const std::string json = body.dump();
    const BackendAnswer answer =
        co_await backendClient(host, settings.authBackendCaFile)
            ->post(url, QByteArray(json.data(), static_cast<qsizetype>(json.size())), limit);
    if (answer.status == 0) {
        throw failure(answer.failure);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(answer.body);
    if (utf8.hasError()) {
        throw failure(QStringLiteral("the authentication backend's answer is not UTF-8 text"));
    }
    co_return QVariantMap{{QStringLiteral("StatusCode"), answer.status}, {QStringLiteral("Data"), text}};
}

} // namespace app
