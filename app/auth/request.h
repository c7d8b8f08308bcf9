#pragma once

#include "app_export.h"
#include "app/api/envelope.h"

#include <QCoroTask>
#include <QVariantMap>

namespace app {

/// The call to the authentication backend. Holds nothing; PostRequest belongs to the class.
class APP_EXPORT REQUEST {
public:
    /// Asks the connectivity plug-in first: when no connection at all is up, completes with
    /// {"StatusCode": 503, "Data": "No Internet Connection."} and sends nothing. Otherwise POSTs the
    /// JSON of `body` over HTTPS to authBackendHost, path "/api/v1/auth/me", through the process's
    /// BackendClient for authBackendCaFile (certificates checked, that file's CAs trusted besides
    /// the system's, redirects not followed, time limit backendTimeoutMs), and completes with
    /// {"StatusCode": status, "Data": body text}. Calls run side by side; none waits for another.
    /// Throws std::runtime_error when the connectivity query or the exchange fails, times out, or
    /// the answer is not UTF-8 text.
    static QCoro::Task<QVariantMap> PostRequest(Json body);
};

} // namespace app
