#include "document_preparation.h"

#include "printing/image_page_pdf.h"
#include "printing/pdf_placement.h"

#include <QBuffer>
#include <QImageReader>

#include <atomic>
#include <new>

namespace documentworker {

namespace {

// The formats an image may come in, as Qt's readers name them: the ones the README lists. Other
// readers Qt may have installed (XPM, PPM, TGA, ICO, ...) are not offered to outside bytes.
const QList<QByteArray> kAcceptedFormats = {"png", "jpeg", "gif", "bmp", "webp", "tiff"};

WorkerAnswer refused(const QString& message) {
    return {Failure::Refused, message, 0, {}};
}

WorkerAnswer decodeImage(const WorkerJob& job, QByteArrayView input, const printing::DocumentSink& sink) {
    const QByteArray bytes = QByteArray::fromRawData(input.data(), input.size());
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Photos carry their rotation in metadata; the page should show them upright.
    reader.setAutoTransform(true);
    const qint64 budget = job.limits.imageBudgetBytes();
    if (!kAcceptedFormats.contains(reader.format())) {
        return refused(QStringLiteral("Failed to create image"));
    }
    const QSize declared = reader.size();
    if (declared.isValid()) {
        if (std::optional<WorkerAnswer> tooLarge =
                imageTooLarge(declared.width(), declared.height(), job.limits)) {
            return *tooLarge;
        }
    }
    // Formats that do not say their size up front still stop at the limit.
    QImageReader::setAllocationLimit(int(std::max<qint64>(1, budget >> 20)));
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        return refused(QStringLiteral("Failed to create image"));
    }
    const printing::PageSpec page{*job.paperPoints, job.title};
    if (!printing::writeImagePage(page, decoded, sink)) {
        return {Failure::TooLarge,
                failureMessage(Failure::TooLarge, QStringLiteral("its page could not be written")), 0, {}};
    }
    return {Failure::None, {}, 1, page.size};
}

WorkerAnswer placePdf(const WorkerJob& job, QByteArrayView input, const printing::DocumentSink& sink) {
    printing::PlacementLimits limits;
    limits.maxPages = job.limits.maxPages;
    limits.maxImageBytes = job.limits.imageBudgetBytes();
    const printing::PlacedPdf placed =
        printing::placePdfPages(input, job.paperPoints, job.ranges, job.title, sink, limits);
    switch (placed.problem) {
    case printing::PlacedPdf::Problem::None:
        return {Failure::None, {}, placed.pages, placed.firstPageSize};
    case printing::PlacedPdf::Problem::TooComplex:
        return {Failure::TooComplex, failureMessage(Failure::TooComplex, placed.error), 0, {}};
    case printing::PlacedPdf::Problem::TooLarge:
        return {Failure::TooLarge, failureMessage(Failure::TooLarge, placed.error), 0, {}};
    case printing::PlacedPdf::Problem::Refused:
        break;
    }
    return refused(placed.error);
}

// The parts are PDFs workers prepared, but from hostile documents: read here, in a worker under
// its limits, like any document from outside.
WorkerAnswer joinPdfs(const WorkerJob& job, QByteArrayView input, const printing::DocumentSink& sink) {
    const std::optional<QList<JoinedPart>> parts = joinedParts(input);
    if (!parts || parts->isEmpty()) {
        return refused(QStringLiteral("The prepared documents could not be joined: no documents"));
    }
    QList<printing::JoinedPdf> pdfs;
    for (const JoinedPart& part : *parts) {
        pdfs.append({part.pdf, part.copies});
    }
    const printing::PlacedPdf joined = printing::joinPdfs(pdfs, job.title, sink, job.limits.maxPages);
    switch (joined.problem) {
    case printing::PlacedPdf::Problem::None:
        return {Failure::None, {}, joined.pages, {}};
    case printing::PlacedPdf::Problem::TooLarge:
        return {Failure::TooLarge, failureMessage(Failure::TooLarge, joined.error), 0, {}};
    case printing::PlacedPdf::Problem::TooComplex:
        return {Failure::TooComplex, failureMessage(Failure::TooComplex, joined.error), 0, {}};
    case printing::PlacedPdf::Problem::Refused:
        break;
    }
    return refused(joined.error);
}

// Set when an allocation failed: qpdf turns some failures into "damaged" reports of its own,
// which then are not the document's fault but its size.
std::atomic<bool> g_allocationFailed{false};

void onAllocationFailure() {
    g_allocationFailed = true;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

} // namespace

WorkerAnswer prepareDocument(const WorkerJob& job, QByteArrayView input, const printing::DocumentSink& sink) {
    const WorkerAnswer outOfMemory{
        Failure::TooLarge,
        failureMessage(
            Failure::TooLarge,
            QStringLiteral("it needs more than %1 MiB of memory").arg(job.limits.addressSpaceBytes >> 20)),
        0, {}};
    g_allocationFailed = false;
    const std::new_handler previous = std::set_new_handler(onAllocationFailure);
    WorkerAnswer answer;
    try {
        switch (job.kind) {
        case WorkerJob::Kind::PlacePdf:
            answer = placePdf(job, input, sink);
            break;
        case WorkerJob::Kind::DecodeImage:
            answer = decodeImage(job, input, sink);
            break;
        case WorkerJob::Kind::JoinPdfs:
            answer = joinPdfs(job, input, sink);
            break;
        }
    } catch (const std::bad_alloc&) {
        answer = outOfMemory;
    }
    std::set_new_handler(previous);
    if (answer.failure == Failure::Refused && g_allocationFailed) {
        answer = outOfMemory;
    }
    return answer;
}

} // namespace documentworker
