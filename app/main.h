#pragma once

#include "runtime/app_host.h"

#include <QObject>

namespace app {

class ApiServer;
class AppProvider;
class PrintEventFeed;

/// Registers App's QML types (the module Tolvane.App) with Qt, once per process: App is linked
/// in statically, so nothing else pulls the registration into the program. Call before any QML
/// of the module is loaded; Root::start() does.
void registerQmlTypes();

/// App's parts for one agent, all in the host's scope: the event feed, the dashboard's state
/// (`AppProvider`) and the HTTP API server. Every part gets `host` (or what it reads from it)
/// from here; nothing looks it up.
class Root : public QObject {
    Q_OBJECT
public:
    explicit Root(runtime::AppHost* host);

    /// Starts the HTTP server once (its start-up text goes to the state) and shows the dashboard
    /// `Main`. Headless, it shows nothing and writes the start-up text to standard output instead.
    /// Says on the console when every API key will be refused for want of settings.
    /// Returns false when the dashboard cannot be shown.
    bool start();

    /// No new connection is accepted and no new request read; those under way are answered.
    void stopAccepting();
    /// Connections still open, answers under way included.
    [[nodiscard]] int openConnections() const;
    /// Says on the console and the dashboard that the program or its worker was replaced on disk
    /// under the running agent: "Tolvane was updated: restart to use the new version".
    void announceUpdate();

    [[nodiscard]] ApiServer* server() const { return m_server; }
    [[nodiscard]] AppProvider* provider() const { return m_provider; }

private:
    runtime::AppHost* m_host;
    PrintEventFeed* m_feed;
    AppProvider* m_provider;
    ApiServer* m_server;
};

} // namespace app
