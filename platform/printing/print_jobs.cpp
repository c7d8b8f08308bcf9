#include "print_jobs.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace printing {

namespace {

Error invalid(const QString& message) {
    return Error{ErrorCode::InvalidArguments, message};
}

std::optional<Error> validateCopies(qint64 copies) {
    if (copies < 1) {
        return invalid(QStringLiteral("Copies must be at least 1"));
    }
    if (copies > std::numeric_limits<int>::max()) {
        return invalid(QStringLiteral("Copies must be at most %1").arg(std::numeric_limits<int>::max()));
    }
    return std::nullopt;
}

Error paperNotPositive() {
    return invalid(QStringLiteral("Paper size must be positive"));
}

} // namespace

bool isUsableLength(double mm) {
    return std::isfinite(mm) && mm > 0 && std::isfinite(mm * 72.0 / 25.4);
}

std::optional<Error> ImageJob::validate() const {
    // A page of no size, a negative one or an endless one cannot be printed; say so instead of
    // handing the print system nonsense.
    if (!isUsableLength(widthMm) || !isUsableLength(heightMm)) {
        return paperNotPositive();
    }
    return validateCopies(copies);
}

std::optional<Error> PdfJob::validate() const {
    // A paper needs both sides; one alone is a mistake, not "keep the page's own size".
    if (widthMm.has_value() != heightMm.has_value()) {
        return invalid(QStringLiteral("Give both width and height, or neither"));
    }
    if (widthMm && (!isUsableLength(*widthMm) || !isUsableLength(*heightMm))) {
        return paperNotPositive();
    }
    return validateCopies(copies);
}

std::optional<Error> BytesJob::validate() const {
    if (!format.isEmpty() && rawFormatMimeType(format).isEmpty()) {
        return invalid(QStringLiteral("Invalid format: give zpl, epl, escpos or a MIME type such as "
                                      "application/vnd.zebra-zpl"));
    }
    return validateCopies(copies);
}

QString rawFormatMimeType(const QString& format) {
    const QString name = format.trimmed().toLower();
    if (name == QLatin1String("zpl")) {
        return QStringLiteral("application/vnd.zebra-zpl");
    }
    if (name == QLatin1String("epl")) {
        return QStringLiteral("application/vnd.eltron-epl");
    }
    if (name == QLatin1String("escpos")) {
        return QStringLiteral("application/vnd.epson.escpos");
    }
    // type "/" subtype, each an RFC 6838 name: what the scheduler takes as a document-format.
    static const QRegularExpression mimeType(
        QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]{0,126}/[a-z0-9][a-z0-9!#$&^_.+-]{0,126}$"));
    return mimeType.match(name).hasMatch() ? name : QString();
}

} // namespace printing
