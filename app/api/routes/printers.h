#pragma once

#include "http/request.h"
#include "http/response.h"
#include "runtime/app_host.h"

#include <QCoroTask>

namespace app {

// The printer routes. Each answers an envelope and never throws: a missing parameter
// is a 400, a scheduler that cannot be reached a 503 "CUPS scheduler unavailable", any other
// failure a 500 with its description; another native failure is an empty list.

/// GET /v1/printers
QCoro::Task<http::Response> handleGetPrinters(runtime::AppHost* host, http::Request request);
/// GET /v1/printers/paper-sizes?printer=
QCoro::Task<http::Response> handleGetPaperSizes(runtime::AppHost* host, http::Request request);

} // namespace app
