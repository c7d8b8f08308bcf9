#pragma once

#include "request.h"
#include "response.h"

#include <QCoroTask>

#include <functional>

namespace http {

/// A handler answers one request. It takes the request by value: it is a coroutine.
using Handler = std::function<QCoro::Task<Response>(Request)>;

/// A stage wraps the next handler: it may answer at once, or await next(request) and post-process.
using Stage = std::function<Handler(Handler next)>;

} // namespace http
