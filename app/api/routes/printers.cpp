#include "printers.h"

#include "app/api/routes/route_support.h"
#include "app/printing/print_service_client.h"

namespace app {

using namespace routes;

QCoro::Task<http::Response> handleGetPrinters(runtime::AppHost* host, http::Request /*request*/) {
    try {
        const PrintServiceClient client = printServiceClient(host);
        const QCborArray printers = co_await client.getPrinters();
        co_return jsonResponse(Json{{"status", "success"}, {"printers", cborToJson(printers)}});
    } catch (const std::exception& error) {
        // The scheduler being away is the machine's state, not a fault of this request: 503, never
        // an empty list.
        co_return serviceFailureResponse(error);
    }
}

QCoro::Task<http::Response> handleGetPaperSizes(runtime::AppHost* host, http::Request request) {
    const std::optional<QString> printer = request.queryValue(QStringLiteral("printer"));
    if (!printer || printer->isEmpty()) {
        co_return errorResponse("Missing printer query parameter", 400);
    }
    try {
        const PrintServiceClient client = printServiceClient(host);
        const QCborArray sizes = co_await client.getPaperSizes(*printer);
        co_return jsonResponse(
            Json{{"status", "success"}, {"printer", utf8(*printer)}, {"paperSizes", cborToJson(sizes)}});
    } catch (const std::exception& error) {
        co_return serviceFailureResponse(error);
    }
}

} // namespace app
