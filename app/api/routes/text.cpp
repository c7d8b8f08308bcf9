#include "text.h"

#include "app/api/routes/document_input.h"

namespace app {

using namespace routes;

namespace {

struct TextRequest {
    printing::TextJob job;
    std::string problem; ///< set: the answer is a 400 with it
};

/// The text job of a POST body, validated. Throws for a body that is not JSON or has a member of
/// the wrong kind.
TextRequest readTextRequest(const http::Request& request) {
    const JsonBody body = parseBody(request);
    TextRequest text;
    const std::optional<std::string_view> document = documentMember(body, "text");
    if (!document) {
        text.problem = "Missing text";
        return text;
    }
    readJobMembers(body, text.job);
    text.job.origin = callerOrigin(request);
    if (member(body, "width") != nullptr) {
        text.job.widthMm = realMember(body, "width", 0);
    }
    if (member(body, "height") != nullptr) {
        text.job.heightMm = realMember(body, "height", 0);
    }
    // The body reader took only valid UTF-8, so the text goes on as its bytes.
    text.job.text = QByteArray(document->data(), qsizetype(document->size()));
    if (const std::optional<printing::Error> error = text.job.validate()) {
        text.problem = utf8(error->message);
    }
    return text;
}

} // namespace

QCoro::Task<http::Response> handlePrintText(runtime::AppHost* host, http::Request request) {
    TextRequest text;
    try {
        // A long text is read off the loop, as documents are. The task is made in a statement of
        // its own (GCC 12 destroys a co_await temporary's closure twice).
        QCoro::Task<TextRequest> reading =
            decodeOffLoop<TextRequest>(request.body().size(), [request] { return readTextRequest(request); });
        text = co_await std::move(reading);
        request = http::Request(); // read: the body is not held through the print
    } catch (const std::exception& error) {
        co_return badRequestResponse(error);
    }
    if (!text.problem.empty()) {
        co_return errorResponse(text.problem, 400);
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    co_return receiptResponse(co_await service->print(std::move(text.job)));
}

} // namespace app
