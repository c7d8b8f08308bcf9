#include "image_printing.h"

#include "printing/page_job.h"
#include "printing/printers.h"

#include <QBuffer>
#include <QCborMap>
#include <QImageReader>

namespace host {

namespace {

QImage decodeImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Photos carry their rotation in metadata; the page should show them upright.
    reader.setAutoTransform(true);
    return reader.read();
}

} // namespace

void printImage(const QString& printerName, const QByteArray& imageBytes, double widthMm, double heightMm,
                int copies, const QString& jobName, const runtime::MethodResult& result) {
    const QString name = printerName.isEmpty() ? printing::currentPrinterName() : printerName;
    const std::optional<printing::Printer> printer = printing::printerWithName(name);
    if (!printer) {
        result.error(QStringLiteral("PRINTER_NOT_FOUND"), QStringLiteral("Printer '") + name + QStringLiteral("' not found"));
        return;
    }
    const QImage image = decodeImage(imageBytes);
    if (image.isNull()) {
        result.error(QStringLiteral("IMAGE_INVALID"), QStringLiteral("Failed to create image"));
        return;
    }

    printing::PageJob job;
    job.paperSize = QSizeF(widthMm * 72.0 / 25.4, heightMm * 72.0 / 25.4);
    job.orientation = job.paperSize.height() < job.paperSize.width() ? QPageLayout::Landscape : QPageLayout::Portrait;
    job.copies = copies;
    job.title = jobName;
    if (!printing::printImagePage(*printer, image, job)) {
        result.error(QStringLiteral("PRINT_FAILED"), QStringLiteral("Print operation failed to start"));
        return;
    }
    QCborMap answer;
    answer.insert(QStringLiteral("status"), QStringLiteral("success"));
    answer.insert(QStringLiteral("jobName"), jobName);
    result.success(answer);
}

} // namespace host
