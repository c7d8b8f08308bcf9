#include "scheduler_connection.h"

#include <cups/cups.h>

#include <cerrno>
#include <cstring>

namespace printing {

namespace {

// Gives up the first time the scheduler has been silent for the whole time limit.
int giveUp(http_t* /*http*/, void* /*data*/) {
    return 0;
}

} // namespace

void HttpClose::operator()(http_t* http) const {
    httpClose(http);
}

QString schedulerAddress() {
    const QString server = QString::fromUtf8(cupsServer());
    // A domain socket is a path; a host needs its port to be told apart.
    return server.startsWith(u'/') ? server : server + u':' + QString::number(ippPort());
}

SchedulerConnection connectToScheduler(int timeoutMs, QString* error) {
    http_t* http =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs, nullptr);
    if (http == nullptr) {
        const int code = errno;
        if (error != nullptr) {
            *error = QStringLiteral("Unable to connect to the CUPS scheduler at %1: %2")
                         .arg(schedulerAddress(), QString::fromUtf8(std::strerror(code)));
        }
        return {};
    }
    httpSetTimeout(http, timeoutMs / 1000.0, giveUp, nullptr);
    return SchedulerConnection(http);
}

} // namespace printing
