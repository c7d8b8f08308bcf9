#include "printers.h"

#include "app/api/routes/route_support.h"
#include "app/printing/print_service_client.h"

namespace app {

using namespace routes;

namespace {

// The scheduler being away is the machine's state, not a fault of this request: the caller may
// try again later, and must not read it as a machine without printers.
constexpr int kSchedulerDownStatus = 503;

} // namespace

QCoro::Task<http::Response> handleGetPrinters(http::Request /*request*/) {
    std::string failure;
    int status = 500;
    try {
        const PrintServiceClient client = printServiceClient();
        const QCborArray printers = co_await client.getPrinters();
        co_return jsonResponse(Json{{"status", "success"}, {"printers", cborToJson(printers)}});
    } catch (const ServiceUnavailable& error) {
        failure = error.what();
        status = kSchedulerDownStatus;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, status);
}

QCoro::Task<http::Response> handleGetPaperSizes(http::Request request) {
    const std::optional<QString> printer = request.queryValue(QStringLiteral("printer"));
    if (!printer || printer->isEmpty()) {
        co_return errorResponse("Missing printer query parameter", 400);
    }
    std::string failure;
    int status = 500;
    try {
        const PrintServiceClient client = printServiceClient();
        const QCborArray sizes = co_await client.getPaperSizes(*printer);
        co_return jsonResponse(
            Json{{"status", "success"}, {"printer", utf8(*printer)}, {"paperSizes", cborToJson(sizes)}});
    } catch (const ServiceUnavailable& error) {
        failure = error.what();
        status = kSchedulerDownStatus;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, status);
}

} // namespace app
