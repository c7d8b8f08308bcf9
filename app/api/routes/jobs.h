#pragma once

#include "http/request.h"
#include "http/response.h"
#include "runtime/app_host.h"

#include <QCoroTask>

namespace app {

/// The path of one job's routes, "*" standing for its id.
inline constexpr char kJobPath[] = "/v1/jobs/*";

/// GET /v1/jobs/{id}: {"status": "success", "job": {...}} read from the print system now; 404
/// "Job not found" for an id that is not a positive integer or not one of this agent's jobs.
QCoro::Task<http::Response> handleGetJob(runtime::AppHost* host, http::Request request);
/// DELETE /v1/jobs/{id}: cancels the job and answers as GET with its new state; 409 when it has
/// already finished; 404 as GET.
QCoro::Task<http::Response> handleCancelJob(runtime::AppHost* host, http::Request request);

} // namespace app
