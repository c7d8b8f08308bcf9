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

namespace {

// A paper needs both sides; one alone is a mistake, not "keep the page's own size".
std::optional<Error> validateOptionalPaper(const std::optional<double>& widthMm,
                                           const std::optional<double>& heightMm) {
    if (widthMm.has_value() != heightMm.has_value()) {
        return invalid(QStringLiteral("Give both width and height, or neither"));
    }
    if (widthMm && (!isUsableLength(*widthMm) || !isUsableLength(*heightMm))) {
        return paperNotPositive();
    }
    return std::nullopt;
}

} // namespace

std::optional<Error> PdfJob::validate() const {
    if (std::optional<Error> paper = validateOptionalPaper(widthMm, heightMm)) {
        return paper;
    }
    return validateCopies(copies);
}

std::optional<Error> TextJob::validate() const {
    if (text.isEmpty()) {
        return invalid(QStringLiteral("Missing text"));
    }
    if (std::optional<Error> paper = validateOptionalPaper(widthMm, heightMm)) {
        return paper;
    }
    return validateCopies(copies);
}

std::optional<Error> BytesJob::validate() const {
    return validateCopies(copies);
}

} // namespace printing
