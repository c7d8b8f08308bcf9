#pragma once

#include "cups_connection.h"

#include <QString>

#include <optional>

typedef struct _http_s http_t; // NOLINT(modernize-use-using): libcups's own declaration

namespace printing {

/// A connection of its own to the CUPS scheduler (CUPS_SERVER, else the local one), closed when
/// it goes out of scope, for code that hands an http_t* to libcups or the queue model. It keeps
/// the scheduler deadline as CupsConnection does: every exchange on it gives up after the same
/// time limit of silence, however libcups slices its waits.
class SchedulerConnection {
public:
    SchedulerConnection() = default;
    explicit SchedulerConnection(CupsConnection connection)
        : m_connection(std::move(connection)) {}

    [[nodiscard]] http_t* get() const { return m_connection ? m_connection->http() : nullptr; }
    [[nodiscard]] explicit operator bool() const { return get() != nullptr; }

private:
    std::optional<CupsConnection> m_connection;
};

/// Connects within `timeoutMs` and makes every later wait on the connection give up after
/// `timeoutMs` of silence. Null, with the reason in `error` (if given), when it cannot.
[[nodiscard]] SchedulerConnection connectToScheduler(int timeoutMs, QString* error = nullptr);

/// The calling thread's kept connection to the scheduler, for work that asks it often (prints):
/// made on first use and kept for the thread's next calls, so a print pays no connect. It is made
/// anew when the last one cannot take another request (closed after a failure or by the
/// scheduler, its deadline passed, an exchange left unfinished), or the scheduler or `timeout`
/// changed. Every exchange on it keeps the deadline as on a connection of its own; the deadline of
/// the first starts here. `fresh` (if given) tells whether it was just made: a request that fails
/// on a kept one because it broke is worth one more try on a new one. Its http() is null when
/// connecting failed (unavailableReason() says why). Valid until the thread's next call.
[[nodiscard]] CupsConnection& keptConnection(std::chrono::milliseconds timeout, bool* fresh = nullptr);

/// "host:port" or the socket path of the scheduler that connectToScheduler() asks, for messages.
[[nodiscard]] QString schedulerAddress();

} // namespace printing
