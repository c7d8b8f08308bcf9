/*
 * Says where the CUPS scheduler is and connects to it, either on a connection the caller owns or
 * on one kept per thread. The kept one is reused only while server, port and timeout are the same
 * and it can take another request.
 */
#include "scheduler_connection.h"

#include <QByteArray>

#include <cups/cups.h>

#include <optional>

namespace printing {

QString schedulerAddress() {
    // With ippPort() at 631, "printhost" gives "printhost:631", while "/run/cups/cups.sock" comes
    // back unchanged.
    const QString server = QString::fromUtf8(cupsServer());
    // A domain socket is a path; a host needs its port to be told apart.
    return server.startsWith(u'/') ? server : server + u':' + QString::number(ippPort());
}

namespace {

struct Kept {
    std::optional<CupsConnection> connection;
    QByteArray server;
    int port = 0;
};

} // namespace

CupsConnection& keptConnection(std::chrono::milliseconds timeout, bool* fresh) {
    thread_local Kept kept;
    const QByteArray server = cupsServer();
    const int port = ippPort();
    const bool reuse = kept.connection && kept.server == server && kept.port == port &&
                       kept.connection->timeout() == timeout && kept.connection->reusable();
    if (!reuse) {
        kept.connection.reset(); // closed before the next one opens
        kept.connection.emplace(timeout);
        // Stored for the comparison on this thread's next call; a changed server or port then
        // forces a new connection.
        kept.server = server;
        kept.port = port;
    }
    kept.connection->beginExchange();
    if (fresh != nullptr) {
        *fresh = !reuse;
    }
    return *kept.connection;
}

SchedulerConnection connectToScheduler(int timeoutMs, QString* error) {
    CupsConnection connection{std::chrono::milliseconds(timeoutMs)};
    if (!connection) {
        if (error != nullptr) {
            *error = connection.unavailableReason();
        }
        return {};
    }
    return SchedulerConnection(std::move(connection));
}

} // namespace printing
