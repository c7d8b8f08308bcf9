#pragma once

#include "http/request.h"
#include "http/response.h"
#include "runtime/app_host.h"

#include <QPointer>

#include <QCoroTask>

#include <chrono>

namespace app {

class PrintEventFeed;

/// Time between two keep-alive comment lines on an idle event stream.
inline constexpr std::chrono::seconds kEventKeepAlive{15};

/// GET /v1/events: a text/event-stream of the print events of `feed`, each
/// with "id:", "event:" (its type) and one "data:" line of JSON. A "Last-Event-ID" header replays
/// the kept events after that id first. A comment line every kEventKeepAlive. Past the
/// maxEventStreams setting, 503 with a message; without a feed, 503 too.
QCoro::Task<http::Response> handleEvents(runtime::AppHost* host, QPointer<PrintEventFeed> feed,
                                         http::Request request);

} // namespace app
