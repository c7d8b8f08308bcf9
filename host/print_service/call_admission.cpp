#include "call_admission.h"

#include "printing/cups_connection.h"
#include "printing/print_jobs.h"

#include <atomic>

namespace host {

namespace {

std::atomic<Clock::rep> g_schedulerAwayAt{Clock::time_point::min().time_since_epoch().count()};
std::atomic<bool> g_stopped{false};
std::atomic<std::chrono::milliseconds::rep> g_waitLimitMs{30000};

} // namespace

void setCallWaitLimit(std::chrono::milliseconds limit) {
    g_waitLimitMs = limit.count();
}

std::chrono::milliseconds callWaitLimit() {
    return std::chrono::milliseconds(g_waitLimitMs.load());
}

void answerSchedulerUnavailable(const runtime::MethodResult& result) {
    g_schedulerAwayAt = Clock::now().time_since_epoch().count();
    result.error(printing::kCupsUnavailable, QString::fromLatin1(printing::kSchedulerUnavailable));
}

bool schedulerFoundAwaySince(Clock::time_point arrival) {
    return g_schedulerAwayAt.load() >= arrival.time_since_epoch().count();
}

void stopHandingOverPrints() {
    g_stopped = true;
}

bool handingOverStopped() {
    return g_stopped.load();
}

void answerShuttingDown(const runtime::MethodResult& result) {
    result.error(printing::kShuttingDown, QStringLiteral("The agent is shutting down"));
}

void answerWaitedTooLong(const runtime::MethodResult& result) {
    result.error(printing::kServiceBusy,
                 QStringLiteral("The print service is busy: this call waited too long and was not started"));
}

} // namespace host
