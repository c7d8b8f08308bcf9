/*
 * Header handling for responses: names match without regard to case, and the list keeps insertion
 * order and permits duplicates.
 */
#include "response.h"

namespace http {

void Response::setHeader(const QByteArray& name, const QByteArray& value) {
    // Drops every earlier entry of that name, so a replaced header moves to the end of the list.
    removeHeader(name);
    headers.append({name, value});
}

void Response::addHeader(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
}

std::optional<QByteArray> Response::header(const QByteArray& name) const {
    // The first match wins; unlike Request::header, repeated values are not joined.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

void Response::removeHeader(const QByteArray& name) {
    headers.removeIf(
        [&name](const auto& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

Response Response::text(int status, const QByteArray& body) {
    Response response;
    response.status = status;
    response.setHeader("content-type", "text/plain");
    response.body = body;
    return response;
}

} // namespace http
