#include "request.h"

#include "app/main.h"
#include "runtime/method_channel.h"

#include <QCborArray>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <QCoroNetworkReply>
#include <QCoroSignal>

#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

namespace {

constexpr auto kConnectivityChannel = "tolvane.plugins/connectivity";

// Objects whose signal resumes a coroutine must not be deleted by that coroutine while the signal
// is still being delivered: they go from the event loop instead.
struct DeleteLater {
    void operator()(QObject* object) const {
        if (object != nullptr) {
            object->deleteLater();
        }
    }
};
template <typename T>
using LaterPtr = std::unique_ptr<T, DeleteLater>;

std::runtime_error failure(const QString& description) {
    return std::runtime_error(description.toStdString());
}

// Awaits `task` for at most `limit`; nothing when the time is up (the task then runs on, unheard).
QCoro::Task<std::optional<runtime::MethodAnswer>> awaitWithLimit(QCoro::Task<runtime::MethodAnswer> task,
                                                                  std::chrono::milliseconds limit) {
    struct Outcome {
        std::optional<runtime::MethodAnswer> answer;
        QPointer<QTimer> wake;
    };
    LaterPtr<QTimer> timer(new QTimer);
    timer->setSingleShot(true);
    auto outcome = std::make_shared<Outcome>();
    outcome->wake = timer.get();
    task.then([outcome](runtime::MethodAnswer answer) {
        outcome->answer = std::move(answer);
        if (outcome->wake) {
            outcome->wake->start(0); // wake the waiter now instead of at the limit
        }
    });
    if (!outcome->answer) {
        timer->start(limit);
        co_await qCoro(timer.get(), &QTimer::timeout);
    }
    co_return outcome->answer;
}

// True when at least one kind of connection is up. Only "none" (or no kind at all) is offline:
// wired Ethernet, a VPN and the rest are connections too.
QCoro::Task<bool> isOnline(QPointer<runtime::BinaryMessenger> messenger, std::chrono::milliseconds limit) {
    const runtime::MethodChannel channel(messenger.data(), QString::fromLatin1(kConnectivityChannel));
    const std::optional<runtime::MethodAnswer> answer = co_await awaitWithLimit(channel.invokeMethod(QStringLiteral("check")), limit);
    if (!answer) {
        throw failure(QStringLiteral("the connectivity query did not answer in time"));
    }
    switch (answer->kind()) {
    case runtime::MethodAnswer::Kind::Success:
        break;
    case runtime::MethodAnswer::Kind::Error:
        throw failure(QStringLiteral("the connectivity query failed: ") + answer->channelError().message);
    case runtime::MethodAnswer::Kind::NotImplemented:
        throw failure(QStringLiteral("the connectivity query is not implemented"));
    case runtime::MethodAnswer::Kind::NoHandler:
        throw failure(QStringLiteral("no connectivity source is installed"));
    }
    if (!answer->value().isArray()) {
        throw failure(QStringLiteral("the connectivity query answered something other than a list"));
    }
    for (const QCborValue& kind : answer->value().toArray()) {
        if (!kind.isString()) {
            throw failure(QStringLiteral("the connectivity query answered something other than a list of texts"));
        }
        if (kind.toString() != u"none") {
            co_return true;
        }
    }
    co_return false;
}

QSslConfiguration readTlsConfiguration(const QString& caFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!caFile.isEmpty()) {
        if (!QFile::exists(caFile)) {
            throw failure(QStringLiteral("the CA file of the authentication backend does not exist: ") + caFile);
        }
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (certificates.isEmpty()) {
            throw failure(QStringLiteral("the CA file of the authentication backend holds no PEM certificate: ") + caFile);
        }
        configuration.addCaCertificates(certificates);
    }
    return configuration;
}

// The CA file belongs to the settings, which are read once: it is parsed at its first use, not
// for every request (parsing PEM is a large share of a request's cost). Only the GUI thread calls this.
QSslConfiguration tlsConfiguration(const QString& caFile) {
    static QHash<QString, QSslConfiguration> configurations;
    const auto known = configurations.constFind(caFile);
    if (known != configurations.cend()) {
        return *known;
    }
    QSslConfiguration configuration = readTlsConfiguration(caFile);
    configurations.insert(caFile, configuration);
    return configuration;
}

// One client for the process: its kept-alive TLS connections to the backend save a handshake on
// every request after the first. Certificates are still checked on every new connection, and
// every request keeps its own time limit.
QNetworkAccessManager* backendClient(runtime::AppHost* host) {
    static QPointer<QNetworkAccessManager> client; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
    if (client.isNull()) {
        client = new QNetworkAccessManager(host->scope());
    }
    return client.data();
}

} // namespace

QCoro::Task<QVariantMap> REQUEST::PostRequest(Json body) {
    runtime::AppHost* host = appHost();
    if (host == nullptr) {
        throw failure(QStringLiteral("the agent has no settings"));
    }
    const runtime::Settings settings = host->settings();
    const std::chrono::milliseconds limit(settings.backendTimeoutMs);

    if (!co_await isOnline(host->messenger(), limit)) {
        co_return QVariantMap{{QStringLiteral("StatusCode"), 503}, {QStringLiteral("Data"), QStringLiteral("No Internet Connection.")}};
    }

    const QUrl url(QStringLiteral("https://") + settings.authBackendHost + QStringLiteral("/api/v1/auth/me"), QUrl::StrictMode);
    if (!url.isValid() || url.path() != u"/api/v1/auth/me" || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        throw failure(QStringLiteral("the authentication backend host is not a host name with an optional port"));
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A redirect is an answer other than 200, i.e. a refusal: the token goes to the one host configured.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(tlsConfiguration(settings.authBackendCaFile));

    const std::string json = body.dump();
    LaterPtr<QNetworkReply> reply(backendClient(host)->post(request, QByteArray(json.data(), static_cast<qsizetype>(json.size()))));
    LaterPtr<QTimer> limitTimer(new QTimer);
    limitTimer->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(limitTimer.get(), &QTimer::timeout, reply.get(), [timedOut, reply = reply.get()] {
        *timedOut = true;
        reply->abort();
    });
    limitTimer->start(limit);
    co_await reply.get();
    limitTimer->stop();

    if (*timedOut) {
        throw failure(QStringLiteral("the authentication backend did not answer within %1 ms").arg(limit.count()));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw failure(reply->errorString());
    }
    const QByteArray answer = reply->readAll();
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(answer);
    if (utf8.hasError()) {
        throw failure(QStringLiteral("the authentication backend's answer is not UTF-8 text"));
    }
    co_return QVariantMap{{QStringLiteral("StatusCode"), status.toInt()}, {QStringLiteral("Data"), text}};
}

} // namespace app
