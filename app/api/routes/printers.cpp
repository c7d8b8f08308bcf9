/*
 * Answers two read-only queries about printers: each handler finds the print service, awaits one
 * call on it and wraps the resulting CBOR array as JSON in a success envelope. A missing service
 * and a failed call both return early, so the array is read from a result already known to be
 * good.
 */
#include "printers.h"

#include "app/api/routes/route_support.h"

namespace app {

using namespace routes;

QCoro::Task<http::Response> handleGetPrinters(runtime::AppHost* host, http::Request /*request*/) {
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    // The scheduler being away is the machine's state, not a fault of this request: 503, never an
    // empty list.
    const printing::Result<QCborArray> printers = co_await service->printers();
    if (!printers.ok()) {
        co_return errorResponse(printers.error());
    }
    co_return jsonResponse(Json{{"status", "success"}, {"printers", cborToJson(printers.value())}});
}

QCoro::Task<http::Response> handleGetPaperSizes(runtime::AppHost* host, http::Request request) {
    const std::optional<QString> printer = request.queryValue(QStringLiteral("printer"));
    // An empty "printer=" is refused like a missing one. This comes before the service lookup, so
    // a bad query is a 400 even while the agent is stopping.
    if (!printer || printer->isEmpty()) {
        co_return errorResponse("Missing printer query parameter", 400);
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    const printing::Result<QCborArray> sizes = co_await service->paperSizes(*printer);
    if (!sizes.ok()) {
        co_return errorResponse(sizes.error());
    }
    co_return jsonResponse(
        Json{{"status", "success"}, {"printer", utf8(*printer)}, {"paperSizes", cborToJson(sizes.value())}});
}

} // namespace app
