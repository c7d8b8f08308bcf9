#include "route_table.h"

#include "app/api/envelope.h"
#include "app/api/host_check.h"
#include "app/api/middleware.h"
#include "app/api/routes/batch.h"
#include "app/api/routes/bytes.h"
#include "app/api/routes/events.h"
#include "app/api/routes/jobs.h"
#include "app/api/routes/pdf.h"
#include "app/api/routes/print.h"
#include "app/api/routes/printers.h"
#include "app/api/routes/text.h"

namespace app {

namespace {

using Route = QCoro::Task<http::Response> (*)(runtime::AppHost*, http::Request);

/// A route's handler with its host bound.
http::Handler bound(runtime::AppHost* host, Route route) {
    return [host, route](http::Request request) { return route(host, std::move(request)); };
}

} // namespace

http::Router routeTable(runtime::AppHost* host) {
    http::Router router;
    router.get(QStringLiteral("/v1/printers"), bound(host, handleGetPrinters));
    router.get(QStringLiteral("/v1/printers/paper-sizes"), bound(host, handleGetPaperSizes));
    router.get(QStringLiteral("/v1/print/url"), bound(host, handlePrintUrl));
    router.post(QStringLiteral("/v1/print/raw"), bound(host, handlePrintRaw));
    router.post(QStringLiteral("/v1/print/pdf"), bound(host, handlePrintPdf));
    router.post(QStringLiteral("/v1/print/bytes"), bound(host, handlePrintBytes));
    router.post(QStringLiteral("/v1/print/text"), bound(host, handlePrintText));
    router.post(QStringLiteral("/v1/print/batch"), bound(host, handlePrintBatch));
    router.get(QString::fromLatin1(kJobsPath), bound(host, handleListJobs));
    router.get(QString::fromLatin1(kJobPath), bound(host, handleGetJob));
    router.add("DELETE", QString::fromLatin1(kJobPath), bound(host, handleCancelJob));
    // HEAD too: the connection sends the stream's head and closes it at once.
    router.get(QStringLiteral("/v1/events"), bound(host, handleEvents));
    router.get(QStringLiteral("/status"), statusRoute);
    return router;
}

http::Handler pipeline(runtime::AppHost* host) {
    return http::buildPipeline(
        {requestLogMiddleware(), hostMiddleware(host), corsMiddleware(host), authMiddleware(host)},
        routeTable(host).handler());
}

QCoro::Task<http::Response> statusRoute(http::Request /*request*/) {
    co_return jsonResponse(
        Json{{"status", "active"}, {"product", "Vornik SaaS Engine"}, {"version", "1.0.0"}});
}

} // namespace app
