#pragma once

#include "print_context.h"
#include "printing/print_service.h"

#include <QList>
#include <QtGlobal>

namespace host {

/// The job's record as the print system sees it now; JobNotFound for an id this agent did not
/// submit (or no longer remembers, or the print system forgot), JobStateFailed when the print
/// system could not be asked, SchedulerUnavailable when it cannot be reached.
[[nodiscard]] printing::Result<printing::JobRecord> jobState(qint64 id, PrintContext& context);

/// Cancels a job that has not finished and gives its record with the new state; JobFinished for
/// a canceled, aborted or completed one; JobNotFound as above; CancelFailed with the print
/// system's refusal.
[[nodiscard]] printing::Result<printing::JobRecord> cancelJob(qint64 id, PrintContext& context);

/// The records of this agent's last `limit` jobs, the newest first. A job the print system no
/// longer knows (or cannot be asked about) keeps its name and printer with the state "unknown".
[[nodiscard]] QList<printing::JobRecord> recentJobs(qint64 limit, PrintContext& context);

} // namespace host
