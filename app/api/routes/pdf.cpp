#include "pdf.h"

#include "app/api/routes/document_input.h"
#include "app/api/routes/route_support.h"
#include "app/printing/printer.h"

namespace app {

using namespace routes;

QCoro::Task<http::Response> handlePrintPdf(http::Request request) {
    DocumentInput input;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<QString> pages;
    try {
        const Json body = parseBody(request);
        input = readDocumentInput(body, "pdf", "Missing pdf data");
        if (!input.problem.empty()) {
            co_return errorResponse(input.problem, 400);
        }
        if (member(body, "width") != nullptr) {
            width = realMember(body, "width", 0);
        }
        if (member(body, "height") != nullptr) {
            height = realMember(body, "height", 0);
        }
        if (width.has_value() != height.has_value()) {
            co_return errorResponse("Give both width and height, or neither", 400);
        }
        if (width && !(*width > 0 && *height > 0)) {
            co_return errorResponse("Paper size must be positive", 400);
        }
        pages = stringMember(body, "pages");
    } catch (const std::exception& error) {
        co_return errorResponse(error.what(), 400);
    }
    std::string failure;
    try {
        const Printer client;
        const QCborMap result = co_await client.printPdf(std::move(input.printer), std::move(input.bytes), width, height,
                                                         std::move(pages), input.copies, std::move(input.jobName));
        co_return _jsonResponse(cborToJson(result));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, 500);
}

} // namespace app
