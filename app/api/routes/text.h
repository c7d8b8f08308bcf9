#pragma once

#include "http/request.h"
#include "http/response.h"
#include "runtime/app_host.h"

#include <QCoroTask>

namespace app {

/// POST /v1/print/text with a JSON body {"text", "printer", "width", "height", "copies",
/// "jobName"}: UTF-8 text that the print system lays out itself on the paper asked for (both sides
/// or neither: the queue's default). Bad input, and a queue with no driver, is a 400; a failed
/// print a 200 error map.
QCoro::Task<http::Response> handlePrintText(runtime::AppHost* host, http::Request request);

} // namespace app
