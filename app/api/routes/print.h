#pragma once

#include "http/request.h"
#include "http/response.h"
#include "print_service/print_jobs.h"
#include "runtime/app_host.h"

#include <QCoroTask>

#include <optional>

namespace app {

/// The image job of a POST /v1/print/raw body, in the order of the rules: JSON, the kinds of
/// "image" and "printer", their presence (nothing: a 400), the Base64, then the optional keys.
/// Throws std::exception with a description for the rest (a 500). The job is not validated here:
/// the print service answers a bad size or copy count with an error map. Safe on any thread: it
/// reads only the request it is given.
std::optional<printing::ImageJob> readImageJob(const http::Request& request);

// The print routes. Each answers an envelope and never throws: a missing parameter
// is a 400, any other failure a 500 with its description; a failed print is a 200 error map.

/// POST /v1/print/raw with a JSON body
QCoro::Task<http::Response> handlePrintRaw(runtime::AppHost* host, http::Request request);
/// GET /v1/print/url?url=&printer=&width=&height=&copies=
QCoro::Task<http::Response> handlePrintUrl(runtime::AppHost* host, http::Request request);

} // namespace app
