#pragma once

#include "http/request.h"
#include "http/response.h"
#include "runtime/app_host.h"

#include <QCoroTask>

namespace app {

/// The path of one job's routes, "*" standing for its id.
inline constexpr char kJobPath[] = "/v1/jobs/*";
inline constexpr char kJobsPath[] = "/v1/jobs";

/// GET /v1/jobs?limit=&before=&state=: {"status": "success", "jobs": [...]}, this agent's jobs
/// newest first (limit 1 … 200, default 50; before: a job id, for the next page; state: one
/// job state). 400 for a parameter that is not one of these.
QCoro::Task<http::Response> handleListJobs(runtime::AppHost* host, http::Request request);

/// GET /v1/jobs/{id}: {"status": "success", "job": {...}} read from the print system now; 404
/// "Job not found" for an id that is not a positive integer or not one of this agent's jobs.
QCoro::Task<http::Response> handleGetJob(runtime::AppHost* host, http::Request request);
/// DELETE /v1/jobs/{id}: cancels the job and answers as GET with its new state; 409 when it has
/// already finished; 404 as GET.
QCoro::Task<http::Response> handleCancelJob(runtime::AppHost* host, http::Request request);

} // namespace app
