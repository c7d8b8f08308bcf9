#include "backend_request.h"

#include "runtime/method_channel.h"

#include "app/auth/backend_client.h"
#include "app/auth/outcome.h"

#include <QCborArray>
#include <QHash>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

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
template <typename T> using LaterPtr = std::unique_ptr<T, DeleteLater>;

std::runtime_error failure(const QString& description) {
    return std::runtime_error(description.toStdString());
}

// Awaits `task` for at most `limit`; nothing when the time is up (the task then runs on, unheard).
// The timer only sets the outcome: nothing awaits the timer's own signal.
QCoro::Task<std::optional<runtime::MethodAnswer>> awaitWithLimit(QCoro::Task<runtime::MethodAnswer> task,
                                                                 std::chrono::milliseconds limit) {
    auto outcome = std::make_shared<Outcome<std::optional<runtime::MethodAnswer>>>();
    task.then([outcome](runtime::MethodAnswer answer) { outcome->set(std::move(answer)); });
    LaterPtr<QTimer> timer;
    if (!outcome->isSet()) {
        timer.reset(new QTimer);
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, [outcome] { outcome->set(std::nullopt); });
        timer->start(limit);
    }
    std::optional<runtime::MethodAnswer> answer = co_await outcome->wait();
    if (timer) {
        timer->stop();
    }
    co_return answer;
}

// True when at least one kind of connection is up. Only "none" (or no kind at all) is offline:
// wired Ethernet, a VPN and the rest are connections too.
QCoro::Task<bool> isOnline(QPointer<runtime::BinaryMessenger> messenger, std::chrono::milliseconds limit) {
    const runtime::MethodChannel channel(messenger.data(), QString::fromLatin1(kConnectivityChannel));
    const std::optional<runtime::MethodAnswer> answer =
        co_await awaitWithLimit(channel.invokeMethod(QStringLiteral("check")), limit);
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
            throw failure(
                QStringLiteral("the connectivity query answered something other than a list of texts"));
        }
        if (kind.toString() != u"none") {
            co_return true;
        }
    }
    co_return false;
}

// One client per CA file for the process: its kept-alive connections to the backend save a
// handshake on every request after the first, and a connection is never reused under another
// trust setting. Certificates are still checked on every new connection, and every request keeps
// its own time limit. Only the GUI thread calls this.
BackendClient* backendClient(runtime::AppHost* host, const QString& caFile) {
    static QHash<QString, QPointer<BackendClient>>
        clients; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
    QPointer<BackendClient>& client = clients[caFile];
    if (client.isNull()) {
        client = new BackendClient(caFile, host->scope());
    }
    return client.data();
}

} // namespace

QCoro::Task<QVariantMap> postBackendRequest(runtime::AppHost* host, nlohmann::ordered_json body) {
    if (host == nullptr) {
        throw failure(QStringLiteral("the agent has no settings"));
    }
    const runtime::Settings settings = host->settings();
    const std::chrono::milliseconds limit(settings.backendTimeoutMs);

    if (!co_await isOnline(host->messenger(), limit)) {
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
