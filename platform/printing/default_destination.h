#pragma once

#include <QString>

#include <chrono>

namespace printing {

/// What making a queue the default destination came to.
struct DefaultChange {
    enum class Outcome {
        Done,
        NoSuchQueue, ///< the scheduler lists no queue of that name
        Unavailable, ///< the scheduler could not be asked within its deadline
        Failed,      ///< the choice could not be saved
    };
    Outcome outcome = Outcome::Failed;
    QString reason; ///< why, when not Done
};

/// Makes `queue` this user's default destination, the one every CUPS client of the user prints
/// to when none is named (kept in the user's lpoptions file, which libcups writes). The scheduler
/// is asked for its destinations on a connection with the deadline `timeout`; no program is run.
[[nodiscard]] DefaultChange setDefaultDestination(const QString& queue, std::chrono::milliseconds timeout);

} // namespace printing
