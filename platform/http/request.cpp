/*
 * Decodes the parts of a request that handlers ask for, working from the raw target, header list
 * and body on every call and caching nothing. Path and query access first reduce the target to
 * origin form, then cut it at the first "?". Parameter lookup goes on to split the query into
 * pairs and decode each one. Body decoding takes its charset from the content-type header and
 * falls back to UTF-8.
 */
#include "request.h"

#include <QStringDecoder>

namespace http {

namespace {

// Returns -1 for a non-hex character, so callers must test the sign before using the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The target in origin form: "/path?query". An absolute-form target ("http://host/path?q") is
// cut down to its path and query so that routing sees the same path either way.
QByteArray originForm(const QByteArray& target) {
    const qsizetype scheme = target.indexOf("://");
    if (target.startsWith('/') || scheme < 0) {
        return target;
    }
    const qsizetype pathStart = target.indexOf('/', scheme + 3);
    const qsizetype queryStart = target.indexOf('?', scheme + 3);
    if (pathStart < 0 || (queryStart >= 0 && queryStart < pathStart)) {
        return "/" + (queryStart < 0 ? QByteArray() : target.mid(queryStart));
    }
    return target.mid(pathStart);
}

} // namespace

Request::Request(QByteArray method, QByteArray target, HeaderList headers, QByteArray body)
    : m_method(std::move(method))
    , m_target(std::move(target))
    , m_headers(std::move(headers))
    , m_body(std::move(body)) {}

QString Request::path() const {
    const QByteArray origin = originForm(m_target);
    const qsizetype mark = origin.indexOf('?');
    return QString::fromUtf8(mark < 0 ? origin : origin.left(mark));
}

QString Request::query() const {
    const QByteArray origin = originForm(m_target);
    const qsizetype mark = origin.indexOf('?');
    return mark < 0 ? QString() : QString::fromUtf8(origin.mid(mark + 1));
}

QString decodeFormComponent(const QByteArray& text) {
    // Bytes are gathered first and read as UTF-8 at the end, since one character may span several
    // escapes: "%C3%A9" is a single "é".
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a "+" that stays a plus because decoded bytes are not
            // examined again.
            bytes.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    return QString::fromUtf8(bytes);
}

QList<std::pair<QString, QString>> decodeQuery(const QByteArray& query) {
    QList<std::pair<QString, QString>> pairs;
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its name or
    // value.
    for (const QByteArray& part : query.split('&')) {
        if (part.isEmpty()) {
            continue;
        }
        // Only the first "=" separates: "a=b=c" is the name "a" with the value "b=c".
        const qsizetype equals = part.indexOf('=');
        if (equals < 0) {
            pairs.append({decodeFormComponent(part), QString()});
        } else {
            pairs.append({decodeFormComponent(part.left(equals)), decodeFormComponent(part.mid(equals + 1))});
        }
    }
    return pairs;
}

std::optional<QString> Request::queryValue(const QString& name) const {
    const QByteArray origin = originForm(m_target);
    const qsizetype mark = origin.indexOf('?');
    if (mark < 0) {
        return std::nullopt;
    }
    std::optional<QString> found;
    for (auto& [key, value] : decodeQuery(origin.mid(mark + 1))) {
        if (key == name) {
            found = std::move(value); // the last occurrence wins
        }
    }
    return found;
}

std::optional<QByteArray> Request::header(const QByteArray& name) const {
    std::optional<QByteArray> joined;
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // Tests the optional, not the text, so an empty first value still counts: "" then "x"
            // reads ",x".
            joined = joined ? *joined + ',' + value : value;
        }
    }
    return joined;
}

QByteArray charsetOf(const QByteArray& contentType) {
    // mid(1) skips the media type itself, leaving only the parameters.
    for (const QByteArray& parameter : contentType.split(';').mid(1)) {
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().compare("charset", Qt::CaseInsensitive) != 0) {
            continue;
        }
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

QString Request::bodyText() const {
    const QByteArray charset = charsetOf(header("content-type").value_or(QByteArray()));
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            return decoder.decode(m_body);
        }
    }
    return QString::fromUtf8(m_body);
}

} // namespace http
