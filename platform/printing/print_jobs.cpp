#include "print_jobs.h"

#include <cmath>
#include <limits>
#include <utility>

namespace printing {

namespace {

const QString kPrinterName = QStringLiteral("printerName");
const QString kImageBytes = QStringLiteral("imageBytes");
const QString kPdfBytes = QStringLiteral("pdfBytes");
const QString kData = QStringLiteral("data");
const QString kWidth = QStringLiteral("width");
const QString kHeight = QStringLiteral("height");
const QString kPages = QStringLiteral("pages");
const QString kCopies = QStringLiteral("copies");
const QString kJobName = QStringLiteral("jobName");
const QString kJobId = QStringLiteral("jobId");
const QString kLimit = QStringLiteral("limit");

JobError invalid(const QString& message) {
    return JobError{kInvalidArguments, message};
}

std::optional<JobError> validateCopies(qint64 copies) {
    if (copies < 1) {
        return invalid(QStringLiteral("Copies must be at least 1"));
    }
    if (copies > std::numeric_limits<int>::max()) {
        return invalid(QStringLiteral("Copies must be at most %1").arg(std::numeric_limits<int>::max()));
    }
    return std::nullopt;
}

JobError paperNotPositive() {
    return invalid(QStringLiteral("Paper size must be positive"));
}

// A map argument counts only when every key at its top level is text.
std::optional<QCborMap> mapWithTextKeys(const QCborValue& value) {
    if (!value.isMap()) {
        return std::nullopt;
    }
    QCborMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!it.key().isString()) {
            return std::nullopt;
        }
    }
    return map;
}

QString textOr(const QCborMap& map, const QString& key, const QString& fallback) {
    const QCborValue value = map.value(key);
    return value.isString() ? value.toString() : fallback;
}

// Both numeric kinds are taken for a length: a width of 100 means 100 mm whichever way it came.
std::optional<double> length(const QCborMap& map, const QString& key) {
    const QCborValue value = map.value(key);
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isInteger()) {
        return static_cast<double>(value.toInteger());
    }
    return std::nullopt;
}

// Copies as an integer, or a real with an integral value; anything else takes the default. A
// real beyond the 64-bit range is reported as out of range rather than wrapped.
qint64 copiesOr(const QCborMap& map, qint64 fallback) {
    const QCborValue value = map.value(kCopies);
    if (value.isInteger()) {
        return value.toInteger();
    }
    if (value.isDouble()) {
        const double real = value.toDouble();
        if (std::isfinite(real) && real == std::trunc(real)) {
            if (real < -9.0e18) {
                return std::numeric_limits<qint64>::min();
            }
            if (real > 9.0e18) {
                return std::numeric_limits<qint64>::max();
            }
            return static_cast<qint64>(real);
        }
    }
    return fallback;
}

template <typename Job> Decoded<Job> checked(Job job) {
    std::optional<JobError> error = job.validate();
    return Decoded<Job>{std::move(job), std::move(error)};
}

template <typename Job> Decoded<Job> refused(const QString& message) {
    return Decoded<Job>{Job{}, invalid(message)};
}

} // namespace

bool isUsableLength(double mm) {
    return std::isfinite(mm) && mm > 0 && std::isfinite(mm * 72.0 / 25.4);
}

std::optional<JobError> ImageJob::validate() const {
    // A page of no size, a negative one or an endless one cannot be printed; say so instead of
    // handing the print system nonsense.
    if (!isUsableLength(widthMm) || !isUsableLength(heightMm)) {
        return paperNotPositive();
    }
    return validateCopies(copies);
}

std::optional<JobError> PdfJob::validate() const {
    // A paper needs both sides; one alone is a mistake, not "keep the page's own size".
    if (widthMm.has_value() != heightMm.has_value()) {
        return invalid(QStringLiteral("Give both width and height, or neither"));
    }
    if (widthMm && (!isUsableLength(*widthMm) || !isUsableLength(*heightMm))) {
        return paperNotPositive();
    }
    return validateCopies(copies);
}

std::optional<JobError> BytesJob::validate() const {
    return validateCopies(copies);
}

// Key order and kinds are part of the contract: reals for the sizes even when integral.
QCborMap ImageJob::toCbor() const {
    QCborMap map;
    map.insert(kPrinterName, printerName);
    map.insert(kImageBytes, image);
    map.insert(kWidth, QCborValue(widthMm));
    map.insert(kHeight, QCborValue(heightMm));
    map.insert(kCopies, QCborValue(copies));
    map.insert(kJobName, jobName);
    return map;
}

QCborMap PdfJob::toCbor() const {
    QCborMap map;
    map.insert(kPrinterName, printerName);
    map.insert(kPdfBytes, pdf);
    if (widthMm) {
        map.insert(kWidth, QCborValue(*widthMm));
    }
    if (heightMm) {
        map.insert(kHeight, QCborValue(*heightMm));
    }
    if (pages) {
        map.insert(kPages, *pages);
    }
    map.insert(kCopies, QCborValue(copies));
    map.insert(kJobName, jobName);
    return map;
}

QCborMap BytesJob::toCbor() const {
    QCborMap map;
    map.insert(kPrinterName, printerName);
    map.insert(kData, data);
    map.insert(kCopies, QCborValue(copies));
    map.insert(kJobName, jobName);
    return map;
}

QCborMap ImageJob::handOver(runtime::HandedBuffer& document) {
    document = runtime::HandedBuffer(std::exchange(image, QByteArray()));
    QCborMap map = toCbor();
    map.insert(kImageBytes, document.value()); // in the place toCbor() gave it
    return map;
}

QCborMap PdfJob::handOver(runtime::HandedBuffer& document) {
    document = runtime::HandedBuffer(std::exchange(pdf, QByteArray()));
    QCborMap map = toCbor();
    map.insert(kPdfBytes, document.value());
    return map;
}

QCborMap BytesJob::handOver(runtime::HandedBuffer& document) {
    document = runtime::HandedBuffer(std::exchange(data, QByteArray()));
    QCborMap map = toCbor();
    map.insert(kData, document.value());
    return map;
}

Decoded<ImageJob> decodeImageJob(const QCborValue& arguments) {
    const std::optional<QCborMap> map = mapWithTextKeys(arguments);
    std::optional<QByteArray> image;
    if (map && !map->isEmpty()) {
        image = runtime::HandedBuffer::take(map->value(kImageBytes));
    }
    if (!image) {
        return refused<ImageJob>(QStringLiteral("Invalid Image Data"));
    }
    ImageJob job;
    job.image = std::move(*image);
    job.printerName = textOr(*map, kPrinterName, QString());
    job.widthMm = length(*map, kWidth).value_or(kDefaultWidthMm);
    job.heightMm = length(*map, kHeight).value_or(kDefaultHeightMm);
    job.copies = copiesOr(*map, kDefaultCopies);
    job.jobName = textOr(*map, kJobName, kDefaultJobName);
    return checked(std::move(job));
}

Decoded<PdfJob> decodePdfJob(const QCborValue& arguments) {
    const std::optional<QCborMap> map = mapWithTextKeys(arguments);
    std::optional<QByteArray> pdf;
    if (map) {
        pdf = runtime::HandedBuffer::take(map->value(kPdfBytes));
    }
    if (!pdf) {
        return refused<PdfJob>(QStringLiteral("Invalid PDF data"));
    }
    PdfJob job;
    job.pdf = std::move(*pdf);
    job.printerName = textOr(*map, kPrinterName, QString());
    job.jobName = textOr(*map, kJobName, kDefaultJobName);
    job.widthMm = length(*map, kWidth);
    job.heightMm = length(*map, kHeight);
    job.copies = copiesOr(*map, kDefaultCopies);
    const QCborValue pages = map->value(kPages);
    if (pages.isString()) {
        job.pages = pages.toString();
    } else if (!pages.isUndefined() && !pages.isNull()) {
        return refused<PdfJob>(QStringLiteral("Pages must be a text such as 1-3,5"));
    }
    return checked(std::move(job));
}

Decoded<BytesJob> decodeBytesJob(const QCborValue& arguments) {
    const std::optional<QCborMap> map = mapWithTextKeys(arguments);
    std::optional<QByteArray> data;
    if (map) {
        data = runtime::HandedBuffer::take(map->value(kData));
    }
    if (!data || data->isEmpty()) {
        return refused<BytesJob>(QStringLiteral("Missing data"));
    }
    BytesJob job;
    job.data = std::move(*data);
    job.printerName = textOr(*map, kPrinterName, QString());
    job.jobName = textOr(*map, kJobName, kDefaultJobName);
    job.copies = copiesOr(*map, kDefaultCopies);
    return checked(std::move(job));
}

QCborMap PrinterQuery::toCbor() const {
    QCborMap map;
    map.insert(kPrinterName, printerName);
    return map;
}

Decoded<PrinterQuery> decodePrinterQuery(const QCborValue& arguments) {
    const std::optional<QCborMap> map = mapWithTextKeys(arguments);
    if (!map || !map->value(kPrinterName).isString()) {
        return refused<PrinterQuery>(QStringLiteral("Printer name required"));
    }
    return Decoded<PrinterQuery>{PrinterQuery{map->value(kPrinterName).toString()}, std::nullopt};
}

QCborMap JobQuery::toCbor() const {
    QCborMap map;
    map.insert(kJobId, jobId);
    return map;
}

JobQuery JobQuery::fromCbor(const QCborValue& arguments) {
    const std::optional<QCborMap> map = mapWithTextKeys(arguments);
    const QCborValue id = map ? map->value(kJobId) : QCborValue();
    return JobQuery{id.isInteger() ? id.toInteger() : 0};
}

QCborMap RecentJobsQuery::toCbor() const {
    QCborMap map;
    map.insert(kLimit, limit);
    return map;
}

RecentJobsQuery RecentJobsQuery::fromCbor(const QCborValue& arguments) {
    const std::optional<QCborMap> map = mapWithTextKeys(arguments);
    const QCborValue limit = map ? map->value(kLimit) : QCborValue();
    return RecentJobsQuery{limit.isInteger() ? limit.toInteger() : 10};
}

} // namespace printing
