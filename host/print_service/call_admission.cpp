#include "call_admission.h"

#include "printing/cups_connection.h"

namespace host {

namespace {

printing::Error shuttingDown() {
    return {printing::ErrorCode::ShuttingDown, QStringLiteral("The agent is shutting down")};
}

} // namespace

CallAdmission::CallAdmission(std::chrono::milliseconds waitLimit)
    : m_waitLimit(waitLimit) {}

std::optional<printing::Error> CallAdmission::refusal(Clock::time_point arrival, bool isPrint,
                                                      bool needsScheduler) const {
    if (isPrint && m_stopped.load()) {
        return shuttingDown();
    }
    if (needsScheduler && m_schedulerAwayAt.load() >= arrival.time_since_epoch().count()) {
        return printing::Error{printing::ErrorCode::SchedulerUnavailable,
                               QString::fromLatin1(printing::kSchedulerUnavailable)};
    }
    if (Clock::now() - arrival > m_waitLimit) {
        return printing::Error{
            printing::ErrorCode::ServiceBusy,
            QStringLiteral("The print service is busy: this call waited too long and was not started")};
    }
    return std::nullopt;
}

printing::Error CallAdmission::schedulerUnavailable() {
    m_schedulerAwayAt = Clock::now().time_since_epoch().count();
    return {printing::ErrorCode::SchedulerUnavailable, QString::fromLatin1(printing::kSchedulerUnavailable)};
}

std::optional<printing::Error> CallAdmission::handOverRefusal() const {
    if (m_stopped.load()) {
        return shuttingDown();
    }
    return std::nullopt;
}

} // namespace host
