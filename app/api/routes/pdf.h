#pragma once

#include "http/request.h"
#include "http/response.h"
#include "runtime/app_host.h"

#include <QCoroTask>

namespace app {

/// POST /v1/print/pdf with a JSON body {"pdf": Base64, "printer", "copies", "jobName", "width" and
/// "height" (mm, together or not at all), "pages"}. Bad input is a 400; a PDF that cannot be
/// printed or a failed print a 200 error map; a broken printing channel a 500.
QCoro::Task<http::Response> handlePrintPdf(runtime::AppHost* host, http::Request request);

} // namespace app
