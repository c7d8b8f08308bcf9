#include "print.h"

#include "app/api/routes/route_support.h"
#include "app/printing/base64_strict.h"
#include "app/printing/printer.h"

#include <stdexcept>

namespace app {

using namespace routes;

std::optional<RawPrint> readRawPrint(const http::Request& request) {
    const Json body = parseBody(request);
    if (!body.is_object()) {
        throw std::invalid_argument(std::string("Expected a JSON object as the request body, got a JSON ") +
                                    body.type_name());
    }
    // Kinds first, then presence: a number as "image" is a 500 even when "printer" is missing.
    const Json* image = member(body, "image");
    if (image && !image->is_string()) {
        wrongKind("image", "a string", *image);
    }
    const std::optional<QString> printer = stringMember(body, "printer");
    if (image == nullptr || !printer) {
        return std::nullopt;
    }
    RawPrint print;
    print.printer = *printer;
    print.image = decodeBase64Strict(image->get_ref<const std::string&>());
    print.width = realMember(body, "width", kDefaultWidthMm);
    print.height = realMember(body, "height", kDefaultHeightMm);
    print.copies = integerMember(body, "copies", kDefaultCopies);
    print.jobName = stringMember(body, "jobName").value_or(QStringLiteral("Vornik API Job"));
    return print;
}

QCoro::Task<http::Response> handlePrintRaw(http::Request request) {
    std::string failure;
    try {
        // Tens of megabytes of JSON and Base64 are decoded off the loop, which serves on meanwhile.
        // The task is made in a statement of its own: GCC 12 destroys a closure that is a
        // temporary of a co_await expression twice.
        QCoro::Task<std::optional<RawPrint>> decoding = decodeOffLoop<std::optional<RawPrint>>(
            request.body().size(), [request] { return readRawPrint(request); });
        std::optional<RawPrint> print = co_await std::move(decoding);
        if (!print) {
            co_return errorResponse("Missing image (base64) or printer", 400);
        }
        const Printer client;
        const QCborMap result =
            co_await client.printDocument(std::move(print->printer), std::move(print->image), print->width,
                                          print->height, print->copies, std::move(print->jobName));
        co_return _jsonResponse(cborToJson(result));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, 500);
}

QCoro::Task<http::Response> handlePrintUrl(http::Request request) {
    const std::optional<QString> url = request.queryValue(QStringLiteral("url"));
    const std::optional<QString> printer = request.queryValue(QStringLiteral("printer"));
    if (!url || !printer) {
        co_return errorResponse("Missing url or printer parameter", 400);
    }
    std::string failure;
    try {
        const double width = parseQueryNumber(request.queryValue(QStringLiteral("width")), kDefaultWidthMm);
        const double height =
            parseQueryNumber(request.queryValue(QStringLiteral("height")), kDefaultHeightMm);
        const qint64 copies = parseQueryNumber(request.queryValue(QStringLiteral("copies")), kDefaultCopies);
        const Printer client;
        const QCborMap result = co_await client.fetchAndPrintRemote(*url, *printer, width, height, copies);
        co_return _jsonResponse(cborToJson(result));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return errorResponse(failure, 500);
}

} // namespace app
