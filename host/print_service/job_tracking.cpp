#include "job_tracking.h"

#include "call_admission.h"
#include "printing/cups_connection.h"
#include "printing/job_states.h"
#include "runtime/logging.h"
#include "submitted_jobs.h"

#include <QCborArray>
#include <QCborMap>

#include <limits>

namespace host {

namespace {

QCborValue isoTime(const QDateTime& time) {
    return time.isValid() ? QCborValue(time.toUTC().toString(Qt::ISODate)) : QCborValue(QCborValue::Null);
}

QCborMap jobMap(const SubmittedJob& job, const printing::JobStatus& status) {
    QCborMap map;
    map.insert(QStringLiteral("id"), job.id);
    map.insert(QStringLiteral("name"), status.name.isEmpty() ? job.name : status.name);
    map.insert(QStringLiteral("printer"), job.printer);
    map.insert(QStringLiteral("cupsName"), job.cupsName);
    const bool found = status.lookup == printing::JobStatus::Lookup::Found;
    map.insert(QStringLiteral("state"), found ? status.state : QStringLiteral("unknown"));
    QCborArray reasons;
    for (const QString& reason : status.reasons) {
        reasons.append(reason);
    }
    // IPP's own word for it, so that a caller who reads only the reasons does not take a
    // refused document for a printed one.
    if (found && status.completedWithErrors() &&
        !status.reasons.contains(QLatin1String("job-completed-with-errors"))) {
        reasons.append(QStringLiteral("job-completed-with-errors"));
    }
    map.insert(QStringLiteral("reasons"), reasons);
    map.insert(QStringLiteral("createdAt"),
               isoTime(found && status.createdAt.isValid() ? status.createdAt : job.submittedAt));
    map.insert(QStringLiteral("completedAt"), isoTime(status.completedAt));
    map.insert(QStringLiteral("message"), found && !status.message.isEmpty() ? QCborValue(status.message)
                                                                             : QCborValue(QCborValue::Null));
    return map;
}

std::optional<SubmittedJob> ownJob(qint64 id) {
    if (id < 1 || id > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return submittedJobs().find(int(id));
}

void notFound(const runtime::MethodResult& result) {
    result.error(QStringLiteral("JOB_NOT_FOUND"), QStringLiteral("Job not found"));
}

// Nothing is known about the job: neither "not found" nor a state.
void schedulerUnavailable(const runtime::MethodResult& result, const QString& why) {
    qCWarning(lcPrint).noquote() << QStringLiteral("Job lookup: ") + why;
    answerSchedulerUnavailable(result);
}

// The job as the print system sees it now; answers the error itself and gives nothing when it
// cannot.
std::optional<printing::JobStatus> currentStatus(int id, const runtime::MethodResult& result) {
    printing::JobStatus status = printing::jobStatus(id);
    if (status.lookup == printing::JobStatus::Lookup::NotFound) {
        notFound(result);
        return std::nullopt;
    }
    if (status.lookup == printing::JobStatus::Lookup::Unavailable) {
        schedulerUnavailable(result, status.error);
        return std::nullopt;
    }
    if (status.lookup == printing::JobStatus::Lookup::Failed) {
        result.error(QStringLiteral("JOB_STATE_FAILED"),
                     QStringLiteral("Could not read the job's state: ") + status.error);
        return std::nullopt;
    }
    return status;
}

} // namespace

void answerJobState(qint64 id, const runtime::MethodResult& result) {
    const std::optional<SubmittedJob> job = ownJob(id);
    if (!job) {
        notFound(result);
        return;
    }
    if (const std::optional<printing::JobStatus> status = currentStatus(job->id, result)) {
        result.success(jobMap(*job, *status));
    }
}

void answerCancelJob(qint64 id, const runtime::MethodResult& result) {
    const std::optional<SubmittedJob> job = ownJob(id);
    if (!job) {
        notFound(result);
        return;
    }
    const std::optional<printing::JobStatus> before = currentStatus(job->id, result);
    if (!before) {
        return;
    }
    if (before->finished()) {
        result.error(QStringLiteral("JOB_FINISHED"),
                     QStringLiteral("Job %1 has already finished").arg(job->id));
        return;
    }
    const printing::CancelResult cancel = printing::cancelPrintJob(job->id);
    if (cancel.outcome == printing::CancelResult::Outcome::Unavailable) {
        schedulerUnavailable(result, cancel.error);
        return;
    }
    if (cancel.outcome == printing::CancelResult::Outcome::Refused) {
        // It may have finished between the two requests; say so rather than echo CUPS's text.
        const printing::JobStatus after = printing::jobStatus(job->id);
        if (after.lookup == printing::JobStatus::Lookup::Found && after.finished()) {
            result.error(QStringLiteral("JOB_FINISHED"),
                         QStringLiteral("Job %1 has already finished").arg(job->id));
        } else if (after.lookup == printing::JobStatus::Lookup::Unavailable) {
            schedulerUnavailable(result, after.error);
        } else {
            result.error(QStringLiteral("CANCEL_FAILED"), cancel.error);
        }
        return;
    }
    if (const std::optional<printing::JobStatus> after = currentStatus(job->id, result)) {
        result.success(jobMap(*job, *after));
    }
}

void answerRecentJobs(qint64 limit, const runtime::MethodResult& result) {
    QCborArray list;
    bool schedulerAnswers = true;
    for (const SubmittedJob& job :
         submittedJobs().newest(qBound<qint64>(0, limit, SubmittedJobs::kCapacity))) {
        // After one lookup that found the scheduler away, the rest are not asked: each would
        // wait out its own deadline.
        printing::JobStatus status;
        if (schedulerAnswers) {
            status = printing::jobStatus(job.id);
            schedulerAnswers = status.lookup != printing::JobStatus::Lookup::Unavailable;
        }
        list.append(jobMap(job, status));
    }
    result.success(list);
}

} // namespace host
