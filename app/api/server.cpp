#include "server.h"

#include "app/api/envelope.h"
#include "app/api/middleware.h"
#include "app/api/route_table.h"

#include "http/server.h"
#include "runtime/logging.h"

#include <QList>
#include <QPointer>
#include <algorithm>
#include <utility>

namespace app {

namespace {

QList<QPointer<http::Server>>& servers() {
    static QList<QPointer<http::Server>> list;
    return list;
}

QCoro::Task<QString> startOn(runtime::AppHost* host, quint16 port) {
    if (host == nullptr) {
        co_return QStringLiteral("Error starting SaaS engine: the agent has no settings");
    }
    try {
        http::ServerOptions options;
        const runtime::Settings& settings = host->settings();
        options.maxBodyBytes = settings.maxBodyBytes;
        options.requestTimeout = std::chrono::milliseconds(settings.requestTimeoutMs);
        options.minBytesPerSecond = settings.minTransferBytesPerSecond;
        options.maxConnections = settings.maxConnections;
        options.poweredBy = QByteArrayLiteral("Tolvane/" TOLVANE_VERSION);
        options.bodyTooLarge = [] {
            http::Response response =
                jsonResponse(Json{{"status", "error"}, {"message", "Request body too large"}}, 413);
            addCorsHeaders(response);
            return response;
        };
        options.headCheck = headCheck(host);
        auto* server = new http::Server(pipeline(host), std::move(options), host->scope());
        if (!server->listen(settings.listenAddresses, port)) {
            const QString description = server->errorString();
            delete server;
            co_return QStringLiteral("Error: Port %1 is already in use (%2).").arg(port).arg(description);
        }
        for (const QString& skipped : server->skipped()) {
            qCWarning(lcHttp).noquote() << QStringLiteral("Not listening on ") + skipped;
        }
        servers().removeIf([](const QPointer<http::Server>& known) { return known.isNull(); });
        servers().append(server);
        co_return QStringLiteral("Vornik SaaS Engine running on port %1").arg(server->port());
    } catch (const std::exception& error) {
        co_return QStringLiteral("Error starting SaaS engine: ") + QString::fromUtf8(error.what());
    }
}

} // namespace

QCoro::Task<QString> startServer(runtime::AppHost* host) {
    return startOn(host, host != nullptr ? host->settings().port : runtime::Settings::kDefaultPort);
}

QCoro::Task<QString> restartServer(runtime::AppHost* host, quint16 port) {
    // The new server listens first; the ones before it are retired only once it does, so a port
    // that cannot be used leaves the agent serving where it was. On the same port the new server
    // joins the open listener, so a restart in place never leaves the port closed either.
    const QList<QPointer<http::Server>> previous = servers();
    QString text = co_await startOn(host, port);
    const bool started =
        !servers().isEmpty() && servers().constLast() && !previous.contains(servers().constLast());
    if (started) {
        for (const QPointer<http::Server>& server : previous) {
            servers().removeAll(server);
            if (server) {
                server->retire();
            }
        }
    }
    co_return text;
}

bool isServerListening() {
    return std::any_of(servers().cbegin(), servers().cend(),
                       [](const QPointer<http::Server>& server) { return server && server->isListening(); });
}

quint16 serverPort() {
    for (const QPointer<http::Server>& server : servers()) {
        if (server && server->isListening()) {
            return server->port();
        }
    }
    return 0;
}

} // namespace app
