#pragma once

#include "http/handler.h"
#include "http/router.h"
#include "runtime/app_host.h"

#include <QCoroTask>

#include <memory>

namespace app {

class KeyConfirmations;
class PrintEventFeed;

/// The route table, in order: GET (with HEAD first) /v1/printers, /v1/printers/paper-sizes,
/// /v1/print/url, POST /v1/print/raw, /v1/print/pdf, /v1/print/bytes, GET (with HEAD) and DELETE
/// /v1/jobs/{id}, GET /v1/events, GET /status. The routes reach the print service and read the
/// settings through `host`; the events route follows `feed` (without one it answers 503).
http::Router routeTable(runtime::AppHost* host, PrintEventFeed* feed);
/// Request log, Host, CORS, API key, then the router, all for `host` and `feed`.
http::Handler pipeline(runtime::AppHost* host, PrintEventFeed* feed,
                       std::shared_ptr<KeyConfirmations> confirmations = nullptr);

/// GET /status: {"status":"active","product":"Vornik SaaS Engine","version":"1.0.0"}.
QCoro::Task<http::Response> statusRoute(http::Request request);

} // namespace app
