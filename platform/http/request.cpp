#include "request.h"

namespace http {

Request::Request(QByteArray method, QByteArray target, HeaderList headers, QByteArray body)
    : m_method(std::move(method))
    , m_target(std::move(target))
    , m_headers(std::move(headers))
    , m_body(std::move(body)) {}

QString Request::path() const {
    const qsizetype mark = m_target.indexOf('?');
    return QString::fromUtf8(mark < 0 ? m_target : m_target.left(mark));
}

QString Request::query() const {
    const qsizetype mark = m_target.indexOf('?');
    return mark < 0 ? QString() : QString::fromUtf8(m_target.mid(mark + 1));
}

// TODO(http framework): form decoding of the query, header joining and charset decoding.
std::optional<QString> Request::queryValue(const QString& /*name*/) const {
    return std::nullopt;
}

std::optional<QByteArray> Request::header(const QByteArray& name) const {
    std::optional<QByteArray> joined;
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            joined = joined ? *joined + ',' + value : value;
        }
    }
    return joined;
}

QString Request::bodyText() const {
    return QString::fromUtf8(m_body);
}

} // namespace http
