#pragma once

#include "runtime/method_result.h"

#include <chrono>

namespace host {

/// What every call of the print service is checked against before its work starts, from any of
/// the print service's threads: the agent stopping, the scheduler found away while the call
/// waited its turn, and the call's own deadline for waiting.
using Clock = std::chrono::steady_clock;

/// How long a call may wait for its turn in the print service (default 30 s); past it, it is
/// answered without being started.
void setCallWaitLimit(std::chrono::milliseconds limit);
[[nodiscard]] std::chrono::milliseconds callWaitLimit();

/// Records that the scheduler was found away now, and answers the call "CUPS scheduler unavailable".
void answerSchedulerUnavailable(const runtime::MethodResult& result);
/// True when the scheduler was found away after `arrival`: a call that waited through that has
/// nobody to ask either, and answers at once instead of waiting out its own deadline.
[[nodiscard]] bool schedulerFoundAwaySince(Clock::time_point arrival);

/// From now on no print is handed to CUPS: the agent is stopping, and a print that has not
/// reached the scheduler yet is answered "The agent is shutting down" instead.
void stopHandingOverPrints();
[[nodiscard]] bool handingOverStopped();
void answerShuttingDown(const runtime::MethodResult& result);

/// A call that waited past callWaitLimit() before it could start.
void answerWaitedTooLong(const runtime::MethodResult& result);

} // namespace host
