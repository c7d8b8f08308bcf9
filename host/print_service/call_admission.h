#pragma once

#include "printing/print_error.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace host {

using Clock = std::chrono::steady_clock;

/// What every call of one print service is checked against before its work starts, from any of
/// the service's threads: the agent stopping, the scheduler found away while the call waited its
/// turn, and the call's own deadline for waiting.
class CallAdmission {
public:
    explicit CallAdmission(std::chrono::milliseconds waitLimit);

    /// Why a call that arrived at `arrival` must be answered without starting, if it must: a
    /// print while the agent stops, a call that waited while the scheduler was found away (one
    /// that can answer without the scheduler does not ask about that), a call that waited too long.
    [[nodiscard]] std::optional<printing::Error> refusal(Clock::time_point arrival, bool isPrint,
                                                         bool needsScheduler) const;

    /// Records that the scheduler was found away now: calls waiting behind this one answer at
    /// once instead of waiting out their own deadlines. Gives the error to answer.
    [[nodiscard]] printing::Error schedulerUnavailable();

    /// From now on no print is handed to CUPS: a print that has not reached the scheduler yet is
    /// answered "The agent is shutting down" instead (nobody would be told about it).
    void stopHandingOver() { m_stopped = true; }
    /// The shutdown error once stopHandingOver() was called; checked last before a print goes out.
    [[nodiscard]] std::optional<printing::Error> handOverRefusal() const;

private:
    std::chrono::milliseconds m_waitLimit;
    std::atomic<Clock::rep> m_schedulerAwayAt{Clock::time_point::min().time_since_epoch().count()};
    std::atomic<bool> m_stopped{false};
};

} // namespace host
