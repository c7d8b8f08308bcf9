#include "route_table.h"

#include "app/api/envelope.h"
#include "app/api/host_check.h"
#include "app/api/middleware.h"
#include "app/api/routes/bytes.h"
#include "app/api/routes/events.h"
#include "app/api/routes/jobs.h"
#include "app/api/routes/pdf.h"
#include "app/api/routes/print.h"
#include "app/api/routes/printers.h"

namespace app {

http::Router _routeTable() {
    http::Router router;
    router.get(QStringLiteral("/v1/printers"), handleGetPrinters);
    router.get(QStringLiteral("/v1/printers/paper-sizes"), handleGetPaperSizes);
    router.get(QStringLiteral("/v1/print/url"), handlePrintUrl);
    router.post(QStringLiteral("/v1/print/raw"), handlePrintRaw);
    router.post(QStringLiteral("/v1/print/pdf"), handlePrintPdf);
    router.post(QStringLiteral("/v1/print/bytes"), handlePrintBytes);
    router.get(QString::fromLatin1(kJobPath), handleGetJob);
    router.add("DELETE", QString::fromLatin1(kJobPath), handleCancelJob);
    // HEAD too: the connection sends the stream's head and closes it at once.
    router.get(QStringLiteral("/v1/events"), handleEvents);
    router.get(QStringLiteral("/status"), _statusRoute);
    return router;
}

http::Handler _pipeline() {
    return http::buildPipeline({_requestLogMiddleware(), hostMiddleware(), _corsMiddleware(), _authMiddleware()},
                               _routeTable().handler());
}

QCoro::Task<http::Response> _statusRoute(http::Request /*request*/) {
    co_return jsonResponse(
        Json{{"status", "active"}, {"product", "Vornik SaaS Engine"}, {"version", "1.0.0"}});
}

} // namespace app
