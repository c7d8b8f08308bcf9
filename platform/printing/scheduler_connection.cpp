#include "scheduler_connection.h"

#include <cups/cups.h>

namespace printing {

QString schedulerAddress() {
    const QString server = QString::fromUtf8(cupsServer());
    // A domain socket is a path; a host needs its port to be told apart.
    return server.startsWith(u'/') ? server : server + u':' + QString::number(ippPort());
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
