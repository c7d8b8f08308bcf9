#pragma once

#include "print_context.h"
#include "print_service/print_service.h"
#include "printing/print_events.h"

#include <QList>
#include <QtGlobal>

#include <functional>

namespace host {

/// The job's record: from the store once it has finished, else as the print system sees it now
/// (and written back). JobNotFound for an id this agent did not submit; a job whose id the
/// scheduler no longer has, or now gives to another job (its job-uuid differs), reads "unknown"
/// with a message saying the scheduler lost it. JobStateFailed when the print system could not be
/// asked, SchedulerUnavailable when it cannot be reached.
[[nodiscard]] printing::Result<printing::JobRecord> jobState(qint64 id, PrintContext& context);

/// Cancels a job that has not finished and gives its record with the new state; JobFinished for
/// a canceled, aborted, completed or lost one (another job with its id is never touched);
/// JobNotFound as above; CancelFailed with the print system's refusal.
[[nodiscard]] printing::Result<printing::JobRecord> cancelJob(qint64 id, PrintContext& context);

/// This agent's jobs as the query asks, newest first, from the store; those not finished are
/// read from the print system once (not at all after it was found unreachable: they keep their
/// last known state).
[[nodiscard]] printing::Result<QList<printing::JobRecord>> listJobs(const printing::JobQuery& query,
                                                                    PrintContext& context);

/// What a job the scheduler no longer has (or now gives its id to another job) reads from now on:
/// "unknown", with a message saying the scheduler lost it.
[[nodiscard]] JobUpdate lostJobUpdate();

/// After a start: drops the intents that never got a job id (nothing of them was sent), reads
/// every unfinished job from the print system once, writes what changed, and hands each one's
/// state to `post` so that event streams that resume hear of it. Returns how many were read.
int recoverJobs(PrintContext& context, const std::function<void(const printing::PrintEvent&)>& post);

} // namespace host
