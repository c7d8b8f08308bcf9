#include "bytes.h"

#include "app/api/routes/document_input.h"
#include "app/printing/base64_strict.h"

namespace app {

using namespace routes;

namespace {

struct BytesRequest {
    printing::BytesJob job;
    std::string problem; ///< set: the answer is a 400 with it
};

BytesRequest readBytesRequest(const http::Request& request) {
    const JsonBody body = parseBody(request);
    BytesRequest bytes;
    const std::optional<std::string_view> document = documentMember(body, "data");
    if (!document) {
        bytes.problem = "Missing data";
        return bytes;
    }
    readJobMembers(body, bytes.job);
    bytes.job.origin = callerOrigin(request);
    bytes.job.format = stringMember(body, "format").value_or(QString());
    if (const std::optional<printing::Error> error = bytes.job.validate()) {
        bytes.problem = utf8(error->message);
        return bytes;
    }
    bytes.job.data = decodeBase64Strict(*document);
    return bytes;
}

} // namespace

QCoro::Task<http::Response> handlePrintBytes(runtime::AppHost* host, http::Request request) {
    BytesRequest bytes;
    try {
        // As for PDFs: a large body is parsed and decoded off the loop. The task is made in a
        // statement of its own (GCC 12 destroys a co_await temporary's closure twice).
        QCoro::Task<BytesRequest> decoding = decodeOffLoop<BytesRequest>(
            request.body().size(), [request] { return readBytesRequest(request); });
        bytes = co_await std::move(decoding);
        request = http::Request(); // decoded: the body is not held through the print
    } catch (const std::exception& error) {
        co_return badRequestResponse(error);
    }
    if (!bytes.problem.empty()) {
        co_return errorResponse(bytes.problem, 400);
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    co_return receiptResponse(co_await service->print(std::move(bytes.job)));
}

} // namespace app
