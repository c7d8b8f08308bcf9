#pragma once

#include "runtime/app_host.h"

#include <QCoroTask>
#include <QVariantMap>

#include <nlohmann/json.hpp>

namespace app {

/// The call to the authentication backend, with the settings and connectivity of `host`.
/// Asks the connectivity first: when no connection at all is up, completes with
/// {"StatusCode": 503, "Data": "No Internet Connection."} and sends nothing. Otherwise POSTs the
/// JSON of `body` over HTTPS to authBackendHost, path "/api/v1/auth/me", through the process's
/// BackendClient for authBackendCaFile (certificates checked, that file's CAs trusted besides
/// the system's, redirects not followed, time limit backendTimeoutMs), and completes with
/// {"StatusCode": status, "Data": body text}. Calls run side by side; none waits for another.
/// Throws std::runtime_error when the exchange fails, times out, or
/// the answer is not UTF-8 text.
QCoro::Task<QVariantMap> postBackendRequest(runtime::AppHost* host, nlohmann::ordered_json body);

} // namespace app
