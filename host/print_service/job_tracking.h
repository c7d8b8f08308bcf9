#pragma once

#include "runtime/method_result.h"

#include <QtGlobal>

namespace host {

// A job's map: {"id", "name", "printer" (display name), "cupsName", "state", "reasons" (list of
// text), "createdAt" (ISO 8601 UTC), "completedAt" (ISO 8601 UTC or null)}, read from the print
// system at each call.

/// Answers the job's map, or "JOB_NOT_FOUND" for an id this agent did not submit (or no longer
/// remembers, or the print system forgot), or "JOB_STATE_FAILED" when the print system could
/// not be asked.
void answerJobState(qint64 id, const runtime::MethodResult& result);

/// Cancels a job that has not finished and answers its map with the new state; "JOB_FINISHED"
/// for a canceled, aborted or completed one; "JOB_NOT_FOUND" as above; "CANCEL_FAILED" with the
/// print system's refusal.
void answerCancelJob(qint64 id, const runtime::MethodResult& result);

/// Answers a list of the maps of this agent's last `limit` jobs, the newest first. A job the
/// print system no longer knows keeps its name and printer with the state "unknown".
void answerRecentJobs(qint64 limit, const runtime::MethodResult& result);

} // namespace host
