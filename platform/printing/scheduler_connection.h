#pragma once

#include <QString>

#include <memory>

typedef struct _http_s http_t;

namespace printing {

struct HttpClose {
    void operator()(http_t* http) const;
};

/// A connection of its own to the CUPS scheduler (CUPS_SERVER, else the local one), closed when
/// it goes out of scope. Every request on it gives up after the same time limit.
using SchedulerConnection = std::unique_ptr<http_t, HttpClose>;

/// Connects within `timeoutMs` and makes every later wait on the connection give up after
/// `timeoutMs` of silence. Null, with the reason in `error` (if given), when it cannot.
[[nodiscard]] SchedulerConnection connectToScheduler(int timeoutMs, QString* error = nullptr);

/// "host:port" or the socket path of the scheduler that connectToScheduler() asks, for messages.
[[nodiscard]] QString schedulerAddress();

} // namespace printing
