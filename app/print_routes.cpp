#include "print_routes.h"

#include "base64_strict.h"
#include "main_envelope.h"
#include "server.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace app {

namespace {

constexpr double kDefaultWidthMm = 101.6;  // 4 inches
constexpr double kDefaultHeightMm = 152.4; // 6 inches
constexpr qint64 kDefaultCopies = 1;

std::string utf8(const QString& text) {
    return text.toStdString();
}

/// Envelope with "status" = "error". The text goes through QString first: a parser's description
/// may quote a broken UTF-8 sequence, which would make the JSON writer throw.
http::Response errorResponse(const std::string& message, int status) {
    return _jsonResponse(Json{{"status", "error"}, {"message", utf8(QString::fromUtf8(message))}}, status);
}

[[noreturn]] void wrongKind(const char* key, const char* expected, const Json& value) {
    const std::string got =
        value.is_number_float() ? "a real number" : std::string("a JSON ") + value.type_name();
    throw std::invalid_argument(std::string("Invalid value for \"") + key + "\": expected " + expected +
                                ", got " + got);
}

/// The value of `key`, or nothing when absent or null.
std::optional<Json> member(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<QString> stringMember(const Json& body, const char* key) {
    const std::optional<Json> value = member(body, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongKind(key, "a string", *value);
    }
    return QString::fromStdString(value->get<std::string>());
}

double realMember(const Json& body, const char* key, double fallback) {
    const std::optional<Json> value = member(body, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_number()) {
        wrongKind(key, "a number", *value);
    }
    return value->get<double>();
}

qint64 integerMember(const Json& body, const char* key, qint64 fallback) {
    const std::optional<Json> value = member(body, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_number_integer()) {
        wrongKind(key, "an integer", *value);
    }
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
        throw std::invalid_argument(std::string("Invalid value for \"") + key + "\": integer out of range");
    }
    return value->get<qint64>();
}

/// Query numbers: plain decimal forms with optional surrounding white space and sign; anything
/// else (including infinities and not-a-number) counts as not given.
template <typename Number> Number parseQueryNumber(const std::optional<QString>& text, Number fallback) {
    if (!text) {
        return fallback;
    }
    const QByteArray bytes = text->trimmed().toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') {
            return fallback;
        }
    }
    Number value{};
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc() || stop != end) {
        return fallback;
    }
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value)) {
            return fallback;
        }
    }
    return value;
}

} // namespace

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

QCoro::Task<http::Response> handlePrintRaw(http::Request request) {
    std::string failure;
    try {
        const Json body = Json::parse(utf8(request.bodyText()));
        if (!body.is_object()) {
            throw std::invalid_argument(
                std::string("Expected a JSON object as the request body, got a JSON ") + body.type_name());
        }
        // Kinds first, then presence: a number as "image" is a 500 even when "printer" is missing.
        const std::optional<QString> image = stringMember(body, "image");
        const std::optional<QString> printer = stringMember(body, "printer");
        if (!image || !printer) {
            co_return errorResponse("Missing image (base64) or printer", 400);
        }
        QByteArray imageBytes = decodeBase64Strict(*image);
        const double width = realMember(body, "width", kDefaultWidthMm);
        const double height = realMember(body, "height", kDefaultHeightMm);
        const qint64 copies = integerMember(body, "copies", kDefaultCopies);
        const QString jobName = stringMember(body, "jobName").value_or(QStringLiteral("Vornik API Job"));
        const Printer client;
        const QCborMap result =
            co_await client.printDocument(*printer, std::move(imageBytes), width, height, copies, jobName);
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
