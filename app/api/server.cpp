/*
 * Starts, replaces and stops the agent's HTTP servers. startOn builds a server from the host's
 * settings and adds it to m_servers once it listens; start and restart both go through it, and
 * restart then retires the earlier ones. m_servers holds the servers in current use as QPointers,
 * which become null when a server is deleted. Stopping and counting connections go through the
 * QObject children instead, a wider set than that list.
 */
#include "server.h"

#include "app/api/envelope.h"
#include "app/api/middleware.h"
#include "app/api/route_table.h"
#include "app/printing/print_event_feed.h"

#include "http/server.h"
#include "runtime/logging.h"

#include <QList>
#include <QPointer>
#include <algorithm>
#include <utility>

namespace app {

ApiServer::ApiServer(runtime::AppHost* host, PrintEventFeed* feed, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_feed(feed)
    , m_confirmations(std::make_shared<KeyConfirmations>()) {}

QCoro::Task<QString> ApiServer::startOn(quint16 port) {
    runtime::AppHost* host = m_host;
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
        // This answer is built here and not by a route, so the CORS headers are added by hand.
        options.bodyTooLarge = [] {
            http::Response response =
                jsonResponse(Json{{"status", "error"}, {"message", "Request body too large"}}, 413);
            addCorsHeaders(response);
            return response;
        };
        // The head check and the pipeline get the same KeyConfirmations object. It is made once in
        // the constructor, so the servers before and after a restart share it too.
        options.headCheck = headCheck(host, m_confirmations);
        auto* server = new http::Server(pipeline(host, m_feed, m_confirmations), std::move(options), this);
        if (!server->listen(settings.listenAddresses, port)) {
            // The error text is copied out before the server that holds it is deleted.
            const QString description = server->errorString();
            delete server;
            co_return QStringLiteral("Error: Port %1 is already in use (%2).").arg(port).arg(description);
        }
        for (const QString& skipped : server->skipped()) {
            qCWarning(lcHttp).noquote() << QStringLiteral("Not listening on ") + skipped;
        }
        // Entries of deleted servers are dropped first; the new server then becomes the last
        // entry, which restart relies on.
        m_servers.removeIf([](const QPointer<http::Server>& known) { return known.isNull(); });
        m_servers.append(server);
        co_return QStringLiteral("Vornik SaaS Engine running on port %1").arg(server->port());
    } catch (const std::exception& error) {
        co_return QStringLiteral("Error starting SaaS engine: ") + QString::fromUtf8(error.what());
    }
}

QCoro::Task<QString> ApiServer::start() {
    // With no host the port does not matter: startOn returns its error text before using it.
    return startOn(m_host != nullptr ? m_host->settings().port : runtime::Settings::kDefaultPort);
}

QCoro::Task<QString> ApiServer::restart(quint16 port) {
    // The new server listens first; the ones before it are retired only once it does, so a port
    // that cannot be used leaves the agent serving where it was. On the same port the new server
    // joins the open listener, so a restart in place never leaves the port closed either.
    const QList<QPointer<http::Server>> previous = m_servers;
    QString text = co_await startOn(port);
    // Success is read from the list, not from the text, which is meant for people. With A running,
    // a good start leaves A, B, and B is not in previous; a failed one leaves A last, which is.
    const bool started =
        !m_servers.isEmpty() && m_servers.constLast() && !previous.contains(m_servers.constLast());
    if (started) {
        for (const QPointer<http::Server>& server : previous) {
            // Each old server leaves the list before it is retired, so port() and isListening()
            // speak for the new one. An entry may be null if its server was deleted earlier.
            m_servers.removeAll(server);
            if (server) {
                server->retire();
            }
        }
    }
    co_return text;
}

bool ApiServer::isListening() const {
    return std::any_of(m_servers.cbegin(), m_servers.cend(),
                       [](const QPointer<http::Server>& server) { return server && server->isListening(); });
}

quint16 ApiServer::port() const {
    // Gives the port of the first server that still listens, and 0 when none does.
    for (const QPointer<http::Server>& server : m_servers) {
        if (server && server->isListening()) {
            return server->port();
        }
    }
    return 0;
}

void ApiServer::stopAccepting() {
    // Retired servers are children too: they still finish their answers.
    for (http::Server* server : findChildren<http::Server*>(Qt::FindDirectChildrenOnly)) {
        server->stop();
    }
}

int ApiServer::openConnections() const {
    int open = 0;
    for (const http::Server* server : findChildren<http::Server*>(Qt::FindDirectChildrenOnly)) {
        open += server->connectionCount();
    }
    return open;
}

ApiServer* apiServerOf(runtime::AppHost* host) {
    // Finds the ApiServer by type among the direct children of the host's scope, so repeated calls
    // share one. If there is none yet, it is made without an event feed; one that needs a feed
    // must therefore be created under that scope before the first call here.
    auto* server = host->scope()->findChild<ApiServer*>(QString(), Qt::FindDirectChildrenOnly);
    if (server == nullptr) {
        server = new ApiServer(host, nullptr, host->scope());
    }
    return server;
}

QCoro::Task<QString> startServer(runtime::AppHost* host) {
    if (host == nullptr) {
        co_return QStringLiteral("Error starting SaaS engine: the agent has no settings");
    }
    co_return co_await apiServerOf(host)->start();
}

QCoro::Task<QString> restartServer(runtime::AppHost* host, quint16 port) {
    co_return co_await apiServerOf(host)->restart(port);
}

} // namespace app
