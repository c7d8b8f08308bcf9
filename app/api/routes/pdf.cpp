#include "pdf.h"

#include "app/api/routes/document_input.h"
#include "app/api/routes/route_support.h"
#include "app/main.h"
#include "app/printing/printer.h"
#include "printing/page_ranges.h"

namespace app {

using namespace routes;

namespace {

struct PdfRequest {
    DocumentInput input; ///< input.problem set: the answer is a 400 with it
    std::optional<double> width;
    std::optional<double> height;
    std::optional<QString> pages;
};

/// The PDF job of a POST body. Throws for a body that is not JSON or has a member of the wrong kind.
PdfRequest readPdfRequest(const http::Request& request) {
    const Json body = parseBody(request);
    PdfRequest pdf;
    pdf.input = readDocumentInput(body, "pdf", "Missing pdf data");
    if (!pdf.input.problem.empty()) {
        return pdf;
    }
    if (member(body, "width") != nullptr) {
        pdf.width = realMember(body, "width", 0);
    }
    if (member(body, "height") != nullptr) {
        pdf.height = realMember(body, "height", 0);
    }
    if (pdf.width.has_value() != pdf.height.has_value()) {
        pdf.input.problem = "Give both width and height, or neither";
        return pdf;
    }
    if (pdf.width && !(*pdf.width > 0 && *pdf.height > 0)) {
        pdf.input.problem = "Paper size must be positive";
        return pdf;
    }
    pdf.pages = stringMember(body, "pages");
    // Counted from the text alone, so a list of a million pages costs nothing before it is refused.
    const runtime::AppHost* host = appHost();
    const qint64 maxPages = host != nullptr ? host->settings().maxDocumentPages : runtime::Settings().maxDocumentPages;
    if (pdf.pages) {
        const std::optional<qint64> pages = printing::pagesInRanges(*pdf.pages, maxPages);
        if (pages && *pages > 0 && pdf.input.copies > maxPages / *pages) {
            pdf.input.problem = "The page list gives more than " + std::to_string(maxPages) + " pages, counting copies";
        }
    }
    return pdf;
}

} // namespace

QCoro::Task<http::Response> handlePrintPdf(http::Request request) {
    PdfRequest pdf;
    try {
        // A PDF of tens of megabytes is parsed and decoded off the loop, which serves on meanwhile.
        // The task is made in a statement of its own: GCC 12 destroys a closure that is a
        // temporary of a co_await expression twice.
        QCoro::Task<PdfRequest> decoding =
            decodeOffLoop<PdfRequest>(request.body().size(), [request] { return readPdfRequest(request); });
        pdf = co_await std::move(decoding);
    } catch (const std::exception& error) {
        co_return errorResponse(error.what(), 400);
    }
    if (!pdf.input.problem.empty()) {
        co_return errorResponse(pdf.input.problem, 400);
    }
    std::string failure;
    try {
        const Printer client;
        const QCborMap result =
            co_await client.printPdf(std::move(pdf.input.printer), std::move(pdf.input.bytes), pdf.width, pdf.height,
                                     std::move(pdf.pages), pdf.input.copies, std::move(pdf.input.jobName));
        co_return _jsonResponse(cborToJson(result));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, 500);
}

} // namespace app
