#include "job_tracking.h"

#include "printing/cups_connection.h"
#include "printing/job_states.h"
#include "runtime/logging.h"

#include <limits>

namespace host {

using printing::Error;
using printing::ErrorCode;
using printing::JobRecord;
using printing::Result;

namespace {

JobRecord jobRecord(const SubmittedJob& job, const printing::JobStatus& status) {
    const bool found = status.lookup == printing::JobStatus::Lookup::Found;
    JobRecord record;
    record.id = job.id;
    record.name = status.name.isEmpty() ? job.name : status.name;
    record.printer = job.printer;
    record.cupsName = job.cupsName;
    record.state = found ? status.state : QStringLiteral("unknown");
    record.reasons = status.reasons;
    // IPP's own word for it, so that a caller who reads only the reasons does not take a
    // refused document for a printed one.
    if (found && status.completedWithErrors() &&
        !record.reasons.contains(QLatin1String("job-completed-with-errors"))) {
        record.reasons.append(QStringLiteral("job-completed-with-errors"));
    }
    record.createdAt = found && status.createdAt.isValid() ? status.createdAt : job.submittedAt;
    record.completedAt = status.completedAt;
    record.message = found ? status.message : QString();
    return record;
}

Error notFound() {
    return {ErrorCode::JobNotFound, QStringLiteral("Job not found")};
}

Error finished(int id) {
    return {ErrorCode::JobFinished, QStringLiteral("Job %1 has already finished").arg(id)};
}

std::optional<SubmittedJob> ownJob(qint64 id, const PrintContext& context) {
    if (id < 1 || id > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return context.jobs.find(int(id));
}

// Nothing is known about the job: neither "not found" nor a state.
Error schedulerUnavailable(const QString& why, PrintContext& context) {
    qCWarning(lcPrint).noquote() << QStringLiteral("Job lookup: ") + why;
    return context.admission.schedulerUnavailable();
}

// The job as the print system sees it now, or why it cannot be told.
Result<printing::JobStatus> currentStatus(int id, PrintContext& context) {
    printing::JobStatus status = printing::jobStatus(id);
    switch (status.lookup) {
    case printing::JobStatus::Lookup::NotFound:
        return notFound();
    case printing::JobStatus::Lookup::Unavailable:
        return schedulerUnavailable(status.error, context);
    case printing::JobStatus::Lookup::Failed:
        return Error{ErrorCode::JobStateFailed,
                     QStringLiteral("Could not read the job's state: ") + status.error};
    case printing::JobStatus::Lookup::Found:
        break;
    }
    return status;
}

} // namespace

Result<JobRecord> jobState(qint64 id, PrintContext& context) {
    const std::optional<SubmittedJob> job = ownJob(id, context);
    if (!job) {
        return notFound();
    }
    Result<printing::JobStatus> status = currentStatus(job->id, context);
    if (!status.ok()) {
        return status.error();
    }
    return jobRecord(*job, status.value());
}

Result<JobRecord> cancelJob(qint64 id, PrintContext& context) {
    const std::optional<SubmittedJob> job = ownJob(id, context);
    if (!job) {
        return notFound();
    }
    const Result<printing::JobStatus> before = currentStatus(job->id, context);
    if (!before.ok()) {
        return before.error();
    }
    if (before.value().finished()) {
        return finished(job->id);
    }
    const printing::CancelResult cancel = printing::cancelPrintJob(job->id);
    if (cancel.outcome == printing::CancelResult::Outcome::Unavailable) {
        return schedulerUnavailable(cancel.error, context);
    }
    if (cancel.outcome == printing::CancelResult::Outcome::Refused) {
        // It may have finished between the two requests; say so rather than echo CUPS's text.
        const printing::JobStatus after = printing::jobStatus(job->id);
        if (after.lookup == printing::JobStatus::Lookup::Found && after.finished()) {
            return finished(job->id);
        }
        if (after.lookup == printing::JobStatus::Lookup::Unavailable) {
            return schedulerUnavailable(after.error, context);
        }
        return Error{ErrorCode::CancelFailed, cancel.error};
    }
    Result<printing::JobStatus> after = currentStatus(job->id, context);
    if (!after.ok()) {
        return after.error();
    }
    return jobRecord(*job, after.value());
}

QList<JobRecord> recentJobs(qint64 limit, PrintContext& context) {
    QList<JobRecord> list;
    bool schedulerAnswers = true;
    for (const SubmittedJob& job : context.jobs.newest(qBound<qint64>(0, limit, SubmittedJobs::kCapacity))) {
        // After one lookup that found the scheduler away, the rest are not asked: each would
        // wait out its own deadline.
        printing::JobStatus status;
        if (schedulerAnswers) {
            status = printing::jobStatus(job.id);
            schedulerAnswers = status.lookup != printing::JobStatus::Lookup::Unavailable;
        }
        list.append(jobRecord(job, status));
    }
    return list;
}

} // namespace host
