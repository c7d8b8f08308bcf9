#pragma once

#include "http/request.h"
#include "http/response.h"
#include "runtime/app_host.h"

#include <QCoroTask>

namespace app {

/// POST /v1/print/batch with a JSON body {"printer", "jobName", "copies", "width", "height",
/// "documents": [{"kind": "image" | "pdf" | "bytes" | "text", its content ("image", "pdf",
/// "data", "text"), "width", "height", "copies", a PDF's "pages", bytes' "format"}, ...]}: every
/// document read and checked before any is printed, then all of them as one job in their order.
/// A bad document is a 400 naming its index; nothing is printed then.
QCoro::Task<http::Response> handlePrintBatch(runtime::AppHost* host, http::Request request);

} // namespace app
