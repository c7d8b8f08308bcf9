#include "route_support.h"

#include <limits>
#include <stdexcept>

namespace app::routes {

std::string utf8(const QString& text) {
    return text.toStdString();
}

/// Envelope with "status" = "error". The text goes through QString first: a parser's description
/// may quote a broken UTF-8 sequence, which would make the JSON writer throw.
http::Response errorResponse(const std::string& message, int status) {
    return jsonResponse(Json{{"status", "error"}, {"message", utf8(QString::fromUtf8(message))}}, status);
}

void requireObject(const Json& body) {
    if (!body.is_object()) {
        throw std::invalid_argument(std::string("Expected a JSON object as the request body, got a JSON ") +
                                    body.type_name());
    }
}

PrintServiceClient printServiceClient(runtime::AppHost* host) {
    if (host == nullptr) {
        return PrintServiceClient(nullptr);
    }
    return PrintServiceClient(
        host->messenger(), DownloadLimits{host->settings().downloadTimeoutMs, host->settings().maxBodyBytes});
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

} // namespace app::routes
