#include "bytes.h"

#include "app/api/routes/document_input.h"
#include "app/api/routes/route_support.h"
#include "app/printing/printer.h"

namespace app {

using namespace routes;

QCoro::Task<http::Response> handlePrintBytes(http::Request request) {
    DocumentInput input;
    try {
        // As for PDFs: a large body is parsed and decoded off the loop. The task is made in a
        // statement of its own (GCC 12 destroys a co_await temporary's closure twice).
        QCoro::Task<DocumentInput> decoding = decodeOffLoop<DocumentInput>(
            request.body().size(), [request] { return readDocumentInput(parseBody(request), "data", "Missing data"); });
        input = co_await std::move(decoding);
    } catch (const std::exception& error) {
        co_return errorResponse(error.what(), 400);
    }
    if (!input.problem.empty()) {
        co_return errorResponse(input.problem, 400);
    }
    std::string failure;
    try {
        const Printer client;
        const QCborMap result =
            co_await client.printBytes(std::move(input.printer), std::move(input.bytes), input.copies, std::move(input.jobName));
        co_return _jsonResponse(cborToJson(result));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, 500);
}

} // namespace app
