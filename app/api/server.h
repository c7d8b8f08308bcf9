#pragma once

#include "runtime/app_host.h"

#include <QCoroTask>
#include <QString>

namespace app {

/// Builds the route table and the pipeline for `host` and listens on the listenAddresses of its
/// settings at the port of its settings. Never throws; completes with one of: "Vornik SaaS Engine running on
/// port <port>", "Error: Port <port> is already in use (<description>).", "Error starting SaaS engine:
/// <description>". The server belongs to the host's scope, so it stops when App shuts down.
QCoro::Task<QString> startServer(runtime::AppHost* host);

/// Starts a server on `port` first and, only once it listens, retires the servers before it (their
/// open connections close after the answer in flight). A port that cannot be used leaves them
/// serving. Completes with the start-up text of the new start.
QCoro::Task<QString> restartServer(runtime::AppHost* host, quint16 port);

/// True while a server of this process listens.
bool isServerListening();
/// The port listened on; 0 when not listening.
quint16 serverPort();

} // namespace app
