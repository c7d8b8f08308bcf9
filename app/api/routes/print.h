#pragma once

#include "app_export.h"
#include "http/request.h"
#include "http/response.h"

#include <QCoroTask>

namespace app {

// The print routes. Each answers an envelope and never throws: a missing parameter
// is a 400, any other failure a 500 with its description; a failed print is a 200 error map.

/// POST /v1/print/raw with a JSON body
APP_EXPORT QCoro::Task<http::Response> handlePrintRaw(http::Request request);
/// GET /v1/print/url?url=&printer=&width=&height=&copies=
APP_EXPORT QCoro::Task<http::Response> handlePrintUrl(http::Request request);

} // namespace app
