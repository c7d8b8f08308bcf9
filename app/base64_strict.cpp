#include "base64_strict.h"

#include <QString>

#include <stdexcept>

namespace app {

namespace {

[[noreturn]] void refuse(const QString& why) {
    throw std::invalid_argument(QStringLiteral("Invalid Base64 text: %1").arg(why).toStdString());
}

bool isAlphabet(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/' || c == u'-' || c == u'_';
}

} // namespace

QByteArray decodeBase64Strict(QStringView text) {
    const qsizetype length = text.size();
    if (length % 4 != 0) {
        refuse(QStringLiteral("length %1 is not a multiple of 4").arg(length));
    }
    qsizetype padding = 0;
    if (length > 0 && text.at(length - 1) == u'=') {
        padding = (text.at(length - 2) == u'=') ? 2 : 1;
    }
    QByteArray canonical;
    canonical.reserve(length);
    for (qsizetype i = 0; i < length - padding; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isAlphabet(c)) {
            refuse(c == u'=' ? QStringLiteral("padding at offset %1 before the end").arg(i)
                             : QStringLiteral("unexpected character at offset %1").arg(i));
        }
        // The URL-safe alphabet differs only in these two characters.
        canonical.append(c == u'-' ? '+' : c == u'_' ? '/' : char(c));
    }
    canonical.append(padding, '=');
    auto decoded = QByteArray::fromBase64Encoding(canonical, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        refuse(QStringLiteral("does not decode"));
    }
    return std::move(decoded.decoded);
}

} // namespace app
