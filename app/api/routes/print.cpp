#include "print.h"

#include "app/api/routes/route_support.h"
#include "app/printing/base64_strict.h"

#include <stdexcept>

namespace app {

using namespace routes;

std::optional<printing::ImageJob> readImageJob(const http::Request& request) {
    const JsonBody body = parseBody(request);
    requireObject(body);
    // Kinds first, then presence: a number as "image" is refused as such even when "printer" is
    // missing.
    const BodyValue* image = member(body, "image");
    if (image && image->kind != BodyValue::Kind::String) {
        wrongKind("image", "a string", *image);
    }
    const std::optional<QString> printer = stringMember(body, "printer");
    if (image == nullptr || !printer) {
        return std::nullopt;
    }
    printing::ImageJob job;
    job.printerName = *printer;
    job.image = decodeBase64Strict(image->text());
    job.widthMm = realMember(body, "width", printing::kDefaultWidthMm);
    job.heightMm = realMember(body, "height", printing::kDefaultHeightMm);
    job.copies = integerMember(body, "copies", printing::kDefaultCopies);
    job.jobName = stringMember(body, "jobName").value_or(job.jobName);
    job.origin = callerOrigin(request);
    return job;
}

QCoro::Task<http::Response> handlePrintRaw(runtime::AppHost* host, http::Request request) {
    std::optional<printing::ImageJob> job;
    try {
        // Tens of megabytes of JSON and Base64 are decoded off the loop, which serves on meanwhile.
        // The task is made in a statement of its own: GCC 12 destroys a closure that is a
        // temporary of a co_await expression twice.
        QCoro::Task<std::optional<printing::ImageJob>> decoding =
            decodeOffLoop<std::optional<printing::ImageJob>>(request.body().size(),
                                                             [request] { return readImageJob(request); });
        job = co_await std::move(decoding);
        request = http::Request(); // decoded: the body is not held through the print
    } catch (const std::exception& error) {
        co_return badRequestResponse(error);
    }
    if (!job) {
        co_return errorResponse("Missing image (base64) or printer", 400);
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    co_return receiptResponse(co_await service->print(std::move(*job)));
}

QCoro::Task<http::Response> handlePrintUrl(runtime::AppHost* host, http::Request request) {
    const std::optional<QString> url = request.queryValue(QStringLiteral("url"));
    const std::optional<QString> printer = request.queryValue(QStringLiteral("printer"));
    if (!url || !printer) {
        co_return errorResponse("Missing url or printer parameter", 400);
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    printing::ImageJob job;
    job.printerName = *printer;
    job.widthMm = parseQueryNumber(request.queryValue(QStringLiteral("width")), printing::kDefaultWidthMm);
    job.heightMm = parseQueryNumber(request.queryValue(QStringLiteral("height")), printing::kDefaultHeightMm);
    job.copies = parseQueryNumber(request.queryValue(QStringLiteral("copies")), printing::kDefaultCopies);
    job.origin = callerOrigin(request);
    co_return receiptResponse(co_await printFromUrl(*service, downloadLimits(host), *url, std::move(job)));
}

} // namespace app
