#include "print_jobs.h"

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

QString boundedJobName(QStringView name) {
    QString bounded;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        // One character, a surrogate pair whole; a lone surrogate is what UTF-8 writes as U+FFFD.
        const qsizetype units =
            name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate() ? 2 : 1;
        const char32_t code = units == 2 ? QChar::surrogateToUcs4(name[i], name[i + 1]) : name[i].unicode();
        const qsizetype size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + size > kMaxJobNameBytes) {
            break;
        }
        bytes += size;
        if (code < 0x20 || (code >= 0x7f && code < 0xa0)) {
            bounded += QLatin1Char(' ');
        } else {
            bounded += name.mid(i, units);
        }
        i += units;
    }
    return bounded;
}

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
    return validateCopies(copies);
}

} // namespace printing
