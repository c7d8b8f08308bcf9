#include "route_support.h"

namespace app::routes {

std::string utf8(const QString& text) {
    return text.toStdString();
}

/// Envelope with "status" = "error". The text goes through QString first: a parser's description
/// may quote a broken UTF-8 sequence, which would make the JSON writer throw.
http::Response errorResponse(const std::string& message, int status) {
    return jsonResponse(Json{{"status", "error"}, {"message", utf8(QString::fromUtf8(message))}}, status);
}

http::Response badRequestResponse(const std::exception& error) {
    return errorResponse(error.what(), 400);
}

http::Response serviceFailureResponse(const std::exception& error) {
    return errorResponse(error.what(),
                         dynamic_cast<const ServiceUnavailable*>(&error) != nullptr ? 503 : 500);
}

PrintServiceClient printServiceClient(runtime::AppHost* host) {
    if (host == nullptr) {
        return PrintServiceClient(nullptr);
    }
    return PrintServiceClient(
        host->messenger(), DownloadLimits{host->settings().downloadTimeoutMs, host->settings().maxBodyBytes});
}

/// The body as JSON. A body in UTF-8 (named or not) is read where it lies: an image travels as
/// tens of megabytes of text, and a decoded copy of it would double that.
JsonBody parseBody(const http::Request& request) {
    const QByteArray contentType = request.header("content-type").value_or(QByteArray()).toLower();
    const qsizetype at = contentType.indexOf("charset=");
    QByteArray charset = at < 0 ? QByteArray() : contentType.mid(at + 8).split(';').first().trimmed();
    if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
        charset = charset.mid(1, charset.size() - 2);
    }
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8") {
        return JsonBody::parse(request.body());
    }
    return JsonBody::parse(request.bodyText().toUtf8());
}

} // namespace app::routes
