#include "job_tracking.h"

#include "printing/cups_connection.h"
#include "printing/cups_submission.h"
#include "printing/job_states.h"
#include "printing/queue_model.h"
#include "runtime/logging.h"

#include <limits>

namespace host {

using printing::Error;
using printing::ErrorCode;
using printing::JobRecord;
using printing::Result;

namespace {

const QString kUnknown = QStringLiteral("unknown");

JobRecord jobRecord(const StoredJob& job) {
    JobRecord record;
    record.id = job.id;
    record.name = job.name;
    record.printer = job.printer;
    record.cupsName = job.queue;
    record.state = job.state;
    record.reasons = job.reasons;
    record.createdAt = job.submittedAt;
    record.completedAt = job.completedAt;
    record.message = job.message;
    record.documents = job.documents;
    record.pages = job.pages;
    record.pagesCompleted = job.pagesCompleted;
    return record;
}

Error notFound() {
    return {ErrorCode::JobNotFound, QStringLiteral("Job not found")};
}

Error finished(int id) {
    return {ErrorCode::JobFinished, QStringLiteral("Job %1 has already finished").arg(id)};
}

Error storeUnreadable(const PrintContext& context) {
    return {ErrorCode::JobStoreUnavailable, context.jobs.problem()};
}

// Nothing is known about the job: neither "not found" nor a state.
Error schedulerUnavailable(const QString& why, PrintContext& context) {
    qCWarning(lcPrint).noquote() << QStringLiteral("Job lookup: ") + why;
    return context.admission.schedulerUnavailable();
}

Result<StoredJob> ownJob(qint64 id, const PrintContext& context) {
    if (context.jobs.status() != JobStore::Status::Writable) {
        return storeUnreadable(context);
    }
    if (id < 1 || id > std::numeric_limits<int>::max()) {
        return notFound();
    }
    std::optional<StoredJob> job = context.jobs.find(int(id));
    if (!job) {
        return notFound();
    }
    return std::move(*job);
}

// The scheduler's job of this id is the one recorded: ids start again at 1 when a scheduler loses
// its jobs, and only the job-uuid tells the two apart.
bool sameJob(const StoredJob& job, const printing::JobStatus& status) {
    return job.uuid.isEmpty() || status.uuid.isEmpty() || job.uuid == status.uuid;
}

JobUpdate updateFrom(const printing::JobStatus& status, PrintContext& context) {
    JobUpdate update{status.state, status.reasons, status.message, status.completedAt,
                     status.impressionsCompleted};
    // IPP's own word for it, so that a caller who reads only the reasons does not take a refused
    // document for a printed one.
    if (status.completedWithErrors() &&
        !update.reasons.contains(QLatin1String("job-completed-with-errors"))) {
        update.reasons.append(QStringLiteral("job-completed-with-errors"));
    }
    if (update.completedAt.isNull() && status.finished()) {
        update.completedAt = QDateTime::currentDateTimeUtc();
    }
    // A job waits on a printer that has vanished: said now, not once the printer is back.
    if (!status.finished() && context.printers.queues().lastReachability(status.queueName) == false) {
        update.message = QStringLiteral("The printer does not respond");
    }
    return update;
}

} // namespace

JobUpdate lostJobUpdate() {
    return {kUnknown,
            {},
            QStringLiteral(
                "The print system no longer has this job: its scheduler lost it (it restarted without its "
                "job history, or the job was removed)"),
            QDateTime::currentDateTimeUtc()};
}

namespace {

void apply(StoredJob& job, const JobUpdate& update, PrintContext& context) {
    if (job.state == update.state && job.reasons == update.reasons && job.message == update.message &&
        job.completedAt == update.completedAt &&
        (!update.pagesCompleted || job.pagesCompleted == *update.pagesCompleted)) {
        return;
    }
    job.state = update.state;
    job.reasons = update.reasons;
    job.message = update.message;
    job.completedAt = update.completedAt;
    job.pagesCompleted = update.pagesCompleted.value_or(job.pagesCompleted);
    // A store that cannot be written still lets the caller read the state found now.
    (void)context.jobs.update(job.key, update);
}

// The job as it is now: as stored once it has finished (nothing changes any more), else as the
// scheduler reports it, written back.
Result<StoredJob> refresh(StoredJob job, PrintContext& context) {
    if (job.finished()) {
        return job;
    }
    const printing::JobStatus status = printing::jobStatus(job.id, context.printers.timeout());
    switch (status.lookup) {
    case printing::JobStatus::Lookup::Unavailable:
        return schedulerUnavailable(status.error, context);
    case printing::JobStatus::Lookup::Failed:
        return Error{ErrorCode::JobStateFailed,
                     QStringLiteral("Could not read the job's state: ") + status.error};
    case printing::JobStatus::Lookup::NotFound:
        apply(job, lostJobUpdate(), context);
        return job;
    case printing::JobStatus::Lookup::Found:
        break;
    }
    if (!sameJob(job, status)) {
        qCWarning(lcPrint).noquote() << QStringLiteral(
                                            "Job %1: the scheduler's job of that id is another one (%2, "
                                            "recorded %3): the scheduler lost this agent's job")
                                            .arg(job.id)
                                            .arg(status.uuid, job.uuid);
        apply(job, lostJobUpdate(), context);
        return job;
    }
    apply(job, updateFrom(status, context), context);
    return job;
}

} // namespace

Result<JobRecord> jobState(qint64 id, PrintContext& context) {
    Result<StoredJob> job = ownJob(id, context);
    if (!job.ok()) {
        return job.error();
    }
    Result<StoredJob> now = refresh(std::move(job).value(), context);
    if (!now.ok()) {
        return now.error();
    }
    return jobRecord(now.value());
}

Result<JobRecord> cancelJob(qint64 id, PrintContext& context) {
    Result<StoredJob> stored = ownJob(id, context);
    if (!stored.ok()) {
        return stored.error();
    }
    Result<StoredJob> before = refresh(std::move(stored).value(), context);
    if (!before.ok()) {
        return before.error();
    }
    StoredJob job = std::move(before).value();
    if (job.finished()) {
        return finished(job.id);
    }
    const printing::CancelResult cancel = printing::cancelPrintJob(job.id, context.printers.timeout());
    if (cancel.outcome == printing::CancelResult::Outcome::Unavailable) {
        return schedulerUnavailable(cancel.error, context);
    }
    if (cancel.outcome == printing::CancelResult::Outcome::Refused) {
        // It may have finished between the two requests; say so rather than echo CUPS's text.
        Result<StoredJob> after = refresh(job, context);
        if (after.ok() && after.value().finished()) {
            return finished(job.id);
        }
        if (!after.ok() && after.error().code == ErrorCode::SchedulerUnavailable) {
            return after.error();
        }
        return Error{ErrorCode::CancelFailed, cancel.error};
    }
    Result<StoredJob> after = refresh(std::move(job), context);
    if (!after.ok()) {
        return after.error();
    }
    return jobRecord(after.value());
}

Result<QList<JobRecord>> listJobs(const printing::JobQuery& query, PrintContext& context) {
    if (context.jobs.status() != JobStore::Status::Writable) {
        return storeUnreadable(context);
    }
    QList<JobRecord> list;
    bool schedulerAnswers = true;
    for (StoredJob& job : context.jobs.newest(qBound(0, query.limit, printing::JobQuery::kMaxLimit),
                                              query.before, query.state)) {
        // After one lookup that found the scheduler away, the rest are not asked: each would
        // wait out its own deadline. They keep their last known state.
        if (schedulerAnswers && !job.finished()) {
            Result<StoredJob> now = refresh(job, context);
            if (now.ok()) {
                job = std::move(now).value();
            } else {
                schedulerAnswers = now.error().code != ErrorCode::SchedulerUnavailable;
            }
        }
        list.append(jobRecord(job));
    }
    return list;
}

int recoverJobs(PrintContext& context, const std::function<void(const printing::PrintEvent&)>& post) {
    int followed = 0;
    int dropped = 0;
    for (StoredJob& job : context.jobs.unfinished()) {
        if (job.id == 0) {
            // The agent ended between recording the intent and the scheduler's answer. Nobody was
            // told it succeeded; if the scheduler made the job all the same (it carries the
            // intent's job-uuid), it is followed like any other, else the intent goes.
            printing::JobSearch search;
            search.outcome = printing::JobSearch::Outcome::NotFound;
            if (!job.uuid.isEmpty()) {
                search = printing::findJobByUuid(job.queue, job.uuid, context.printers.timeout());
            }
            if (search.outcome == printing::JobSearch::Outcome::Unavailable) {
                qCWarning(lcPrint).noquote()
                    << QStringLiteral("Jobs from before the restart not read now: ") + search.error;
                break;
            }
            if (search.outcome == printing::JobSearch::Outcome::NotFound ||
                !context.jobs.recordSubmitted(job.key, search.jobId, job.uuid).ok()) {
                (void)context.jobs.forget(job.key);
                ++dropped;
                continue;
            }
            job.id = search.jobId;
        }
        Result<StoredJob> now = refresh(job, context);
        if (!now.ok()) {
            // The scheduler is away: the events of the subscription bring the state later.
            qCWarning(lcPrint).noquote()
                << QStringLiteral("Jobs from before the restart not read now: ") + now.error().message;
            break;
        }
        ++followed;
        const StoredJob& current = now.value();
        printing::PrintEvent event;
        event.kind = printing::PrintEvent::Kind::Job;
        event.jobId = current.id;
        event.jobName = current.name;
        event.printer = current.printer;
        event.cupsName = current.queue;
        event.state = current.state;
        event.reasons = current.reasons;
        event.message = current.message;
        event.pagesCompleted = current.pagesCompleted;
        post(event);
    }
    if (followed > 0 || dropped > 0) {
        qCInfo(lcPrint).noquote() << QStringLiteral(
                                         "Jobs from before the restart: %1 read again, %2 never sent dropped")
                                         .arg(followed)
                                         .arg(dropped);
    }
    return followed;
}

} // namespace host
