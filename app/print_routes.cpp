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

/// The value of `key`, or null when absent or JSON null. A pointer, not a copy: "image" is large.
const Json* member(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<QString> stringMember(const Json& body, const char* key) {
    const Json* value = member(body, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongKind(key, "a string", *value);
    }
    return QString::fromStdString(value->get<std::string>());
}

double realMember(const Json& body, const char* key, double fallback) {
    const Json* value = member(body, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_number()) {
        wrongKind(key, "a number", *value);
    }
    return value->get<double>();
}

qint64 integerMember(const Json& body, const char* key, qint64 fallback) {
    const Json* value = member(body, key);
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

/// The body as JSON. A body in UTF-8 (named or not) is parsed from its bytes: an image travels
/// as tens of megabytes of text, and a decoded copy of it would double that.
Json parseBody(const http::Request& request) {
    const QByteArray contentType = request.header("content-type").value_or(QByteArray()).toLower();
    const qsizetype at = contentType.indexOf("charset=");
    QByteArray charset = at < 0 ? QByteArray() : contentType.mid(at + 8).split(';').first().trimmed();
    if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
        charset = charset.mid(1, charset.size() - 2);
    }
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8") {
        const QByteArray& body = request.body();
        return Json::parse(body.cbegin(), body.cend());
    }
    return Json::parse(request.bodyText().toStdString());
}

struct RawPrint {
    QString printer;
    QByteArray image;
    double width = kDefaultWidthMm;
    double height = kDefaultHeightMm;
    qint64 copies = kDefaultCopies;
    QString jobName;
};

/// The print job of a POST body, in the order of the rules: JSON, the kinds of "image" and
/// "printer", their presence (nothing: a 400), the Base64, then the optional keys. Throws for the
/// rest (a 500).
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
        std::optional<RawPrint> print = readRawPrint(request);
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
