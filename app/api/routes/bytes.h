#pragma once

#include "http/request.h"
#include "http/response.h"
#include "runtime/app_host.h"

#include <QCoroTask>

namespace app {

/// POST /v1/print/bytes with a JSON body {"data": Base64, "printer", "copies", "jobName"}: the
/// bytes go to the queue unchanged. Bad input is a 400; a failed print a 200 error map.
QCoro::Task<http::Response> handlePrintBytes(runtime::AppHost* host, http::Request request);

} // namespace app
