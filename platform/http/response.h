#pragma once

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>
#include <utility>

namespace http {

class ResponseStream;

/// One answer. Header names compare without regard to case; setHeader replaces, addHeader appends.
struct Response {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// Set for a body written over time (see ResponseStream); `body` is then ignored.
    std::shared_ptr<ResponseStream> stream;

    void setHeader(const QByteArray& name, const QByteArray& value);
    void addHeader(const QByteArray& name, const QByteArray& value);
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const;
    void removeHeader(const QByteArray& name);

    /// A plain-text answer ("text/plain"), e.g. 404 "Route not found".
    static Response text(int status, const QByteArray& body);
};

} // namespace http
