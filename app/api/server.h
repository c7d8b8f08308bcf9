#pragma once

#include "runtime/app_host.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace http {
class Server;
} // namespace http

namespace app {

class KeyConfirmations;
class PrintEventFeed;

/// The agent's HTTP API: the route table and the pipeline for one host, served on the
/// listenAddresses of its settings. A restart on another port keeps the old server until the new
/// one listens. Lives on the GUI thread, in the host's scope.
class ApiServer : public QObject {
    Q_OBJECT
public:
    /// The events route follows `feed` (null: it answers 503).
    ApiServer(runtime::AppHost* host, PrintEventFeed* feed, QObject* parent = nullptr);

    /// Listens at the port of the settings. Never throws; completes with one of: "Vornik SaaS
    /// Engine running on port <port>", "Error: Port <port> is already in use (<description>).",
    /// "Error starting SaaS engine: <description>".
    QCoro::Task<QString> start();
    /// Starts on `port` first and, only once it listens, retires the servers before it (their
    /// open connections close after the answer in flight). A port that cannot be used leaves them
    /// serving. Completes with the start-up text of the new start.
    QCoro::Task<QString> restart(quint16 port);

    [[nodiscard]] bool isListening() const;
    /// The port listened on; 0 when not listening.
    [[nodiscard]] quint16 port() const;
    /// No new connection is accepted and no new request read; the requests under way are still
    /// answered.
    void stopAccepting();
    /// Connections still open, answers under way included.
    [[nodiscard]] int openConnections() const;

private:
    QCoro::Task<QString> startOn(quint16 port);

    runtime::AppHost* m_host;
    QPointer<PrintEventFeed> m_feed;
    QList<QPointer<http::Server>> m_servers;
    /// Shared by the head check and the pipeline of every server of this agent.
    std::shared_ptr<KeyConfirmations> m_confirmations;
};

/// The API server in `host`'s scope, made there (without events) when it has none yet: the one
/// App's root starts, or a test's.
ApiServer* apiServerOf(runtime::AppHost* host);

/// apiServerOf(host)->start() and ->restart(port).
QCoro::Task<QString> startServer(runtime::AppHost* host);
QCoro::Task<QString> restartServer(runtime::AppHost* host, quint16 port);

} // namespace app
