#include "printers.h"

#include "app/api/routes/route_support.h"
#include "app/printing/printer.h"

namespace app {

using namespace routes;

QCoro::Task<http::Response> handleGetPrinters(http::Request /*request*/) {
    std::string failure;
    try {
        const Printer printer;
        const QCborArray printers = co_await printer.getPrinters();
        co_return _jsonResponse(Json{{"status", "success"}, {"printers", cborToJson(printers)}});
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, 500);
}

QCoro::Task<http::Response> handleGetPaperSizes(http::Request request) {
    const std::optional<QString> printer = request.queryValue(QStringLiteral("printer"));
    if (!printer || printer->isEmpty()) {
        co_return errorResponse("Missing printer query parameter", 400);
    }
    std::string failure;
    try {
        const Printer client;
        const QCborArray sizes = co_await client.getPaperSizes(*printer);
        co_return _jsonResponse(
            Json{{"status", "success"}, {"printer", utf8(*printer)}, {"paperSizes", cborToJson(sizes)}});
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, 500);
}

} // namespace app
