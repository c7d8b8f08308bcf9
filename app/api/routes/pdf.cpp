#include "pdf.h"

#include "app/api/routes/document_input.h"
#include "app/printing/base64_strict.h"
#include "printing/page_ranges.h"

namespace app {

using namespace routes;

namespace {

struct PdfRequest {
    printing::PdfJob job;
    std::string problem; ///< set: the answer is a 400 with it
};

/// The PDF job of a POST body, validated. Throws for a body that is not JSON or has a member of
/// the wrong kind.
PdfRequest readPdfRequest(const http::Request& request, qint64 maxPages) {
    const JsonBody body = parseBody(request);
    PdfRequest pdf;
    const std::optional<std::string_view> document = documentMember(body, "pdf");
    if (!document) {
        pdf.problem = "Missing pdf data";
        return pdf;
    }
    readJobMembers(body, pdf.job);
    pdf.job.origin = callerOrigin(request);
    if (member(body, "width") != nullptr) {
        pdf.job.widthMm = realMember(body, "width", 0);
    }
    if (member(body, "height") != nullptr) {
        pdf.job.heightMm = realMember(body, "height", 0);
    }
    pdf.job.pages = stringMember(body, "pages");
    if (const std::optional<printing::Error> error = pdf.job.validate()) {
        pdf.problem = utf8(error->message);
        return pdf;
    }
    // Counted from the text alone, so a list of a million pages costs nothing before it is refused.
    if (pdf.job.pages) {
        const std::optional<qint64> pages = printing::pagesInRanges(*pdf.job.pages, maxPages);
        if (pages && *pages > 0 && pdf.job.copies > maxPages / *pages) {
            pdf.problem = "The page list gives more than " + std::to_string(maxPages) + " pages, counting copies";
            return pdf;
        }
    }
    // Last: the decoded copy is the large one, made only once the rest is known to be good.
    pdf.job.pdf = decodeBase64Strict(*document);
    return pdf;
}

} // namespace

QCoro::Task<http::Response> handlePrintPdf(runtime::AppHost* host, http::Request request) {
    PdfRequest pdf;
    const qint64 maxPages =
        host != nullptr ? host->settings().maxDocumentPages : runtime::Settings().maxDocumentPages;
    try {
        // A PDF of tens of megabytes is parsed and decoded off the loop, which serves on meanwhile.
        // The task is made in a statement of its own: GCC 12 destroys a closure that is a
        // temporary of a co_await expression twice.
        QCoro::Task<PdfRequest> decoding = decodeOffLoop<PdfRequest>(
            request.body().size(), [request, maxPages] { return readPdfRequest(request, maxPages); });
        pdf = co_await std::move(decoding);
        request = http::Request(); // decoded: the body is not held through the print
    } catch (const std::exception& error) {
        co_return badRequestResponse(error);
    }
    if (!pdf.problem.empty()) {
        co_return errorResponse(pdf.problem, 400);
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    co_return receiptResponse(co_await service->print(std::move(pdf.job)));
}

} // namespace app
