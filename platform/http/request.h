#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace http {

/// One parsed request, as handlers and stages see it. A value: cheap to copy (implicitly shared).
class Request {
public:
    using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

    Request() = default;
    Request(QByteArray method, QByteArray target, HeaderList headers, QByteArray body);

    /// The method text as received ("get" stays "get").
    [[nodiscard]] const QByteArray& method() const { return m_method; }
    /// The request target as received, e.g. "/status?x=1".
    [[nodiscard]] const QByteArray& target() const { return m_target; }
    /// The path without the query, percent-escapes kept as sent.
    [[nodiscard]] QString path() const;
    /// The query text after "?", as sent; empty when none.
    [[nodiscard]] QString query() const;
    /// A query parameter decoded as HTML form data ("+" is a space, valid %XX decoded, a stray
    /// "%" kept, a name without "=" has the empty value, the last occurrence wins).
    [[nodiscard]] std::optional<QString> queryValue(const QString& name) const;
    /// A header looked up without regard to case; repeated headers read as their values joined by ",".
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const;
    [[nodiscard]] const HeaderList& headers() const { return m_headers; }
    /// The body bytes as received (chunked bodies already joined).
    [[nodiscard]] const QByteArray& body() const { return m_body; }
    /// The body decoded with the charset of its content type; UTF-8 when none or unknown.
    [[nodiscard]] QString bodyText() const;
    /// The server ran its head check (ServerOptions::headCheck) on this request before reading
    /// the body, and the check let it through.
    [[nodiscard]] bool headChecked() const { return m_headChecked; }
    void setHeadChecked(bool checked) { m_headChecked = checked; }

private:
    QByteArray m_method;
    QByteArray m_target;
    HeaderList m_headers;
    QByteArray m_body;
    bool m_headChecked = false;
};

/// One form-encoded component: "+" is a space, a valid %XX is decoded, any other "%" stays; the
/// bytes are read as UTF-8 (invalid sequences become U+FFFD).
QString decodeFormComponent(const QByteArray& text);
/// A query text as form data, in order; a name without "=" has the empty value, empty parts are skipped.
QList<std::pair<QString, QString>> decodeQuery(const QByteArray& query);
/// The "charset" parameter of a content type (quotes removed); empty when none.
QByteArray charsetOf(const QByteArray& contentType);

} // namespace http
