#pragma once

#include "app/auth/server_service.h"
#include "http/handler.h"
#include "runtime/app_host.h"

#include <QString>

#include <chrono>
#include <memory>

namespace app {

/// The outermost stage: one log line per request (entry time, elapsed time, method, status, path
/// and query). When the inner stages throw, an "[ERROR] " entry is written and the error travels on.
http::Stage requestLogMiddleware();
/// Answers a pre-flight (method exactly "OPTIONS") at once with 200 and the CORS headers; adds the
/// CORS headers to every other answer. When the settings of `host` list allowed origins, a request whose
/// Origin is not listed gets 403 "Origin not allowed" and no CORS headers, and a listed origin is
/// named in Access-Control-Allow-Origin (with "Vary: Origin") instead of "*".
http::Stage corsMiddleware(const runtime::AppHost* host);
/// Lets a request through only when its "x-api-key" is confirmed (see ServerService, which reads
/// `host`; checks of one token under way at once share `confirmations`, the agent's); 503 when
/// the backend could not give an answer; else 401.
http::Stage authMiddleware(runtime::AppHost* host, std::shared_ptr<KeyConfirmations> confirmations);

/// The server's head check, run on every request as soon as its head has arrived: the Host, CORS
/// and API-key stages run on the head, and only a request they let through (answer status 100)
/// has its body read; a refusal is logged, answered at once, and the connection closed. A
/// pre-flight passes (the pipeline answers it). The key is not checked twice: the API-key stage
/// lets a request whose head passed through at once.
http::Handler headCheck(runtime::AppHost* host, std::shared_ptr<KeyConfirmations> confirmations);

/// Sets the three CORS headers, replacing any of the same name.
void addCorsHeaders(http::Response& response);

/// Local time as YYYY-MM-DD<separator>HH:MM:SS.mmm, with three more digits of microseconds only
/// when they are not all zero.
QString formatLogTime(std::chrono::system_clock::time_point time, QChar separator);
/// H:MM:SS.ffffff (hours without leading zeros).
QString formatElapsed(std::chrono::microseconds elapsed);

} // namespace app
