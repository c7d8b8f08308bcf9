#include "page_job.h"

#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

namespace printing {

QRectF fitCentred(const QSizeF& imageSize, const QSizeF& pageSize) {
    if (imageSize.isEmpty() || pageSize.isEmpty()) {
        return {};
    }
    const QSizeF fitted = imageSize.scaled(pageSize, Qt::KeepAspectRatio);
    return {(pageSize.width() - fitted.width()) / 2.0, (pageSize.height() - fitted.height()) / 2.0,
            fitted.width(), fitted.height()};
}

bool printImagePage(const Printer& printer, const QImage& image, const PageJob& job) {
    const QPrinterInfo info = printer.info.isNull() ? QPrinterInfo::printerInfo(printer.queueName) : printer.info;
    if (info.isNull() || image.isNull()) {
        return false;
    }

    QPrinter device(info, QPrinter::HighResolution);
    // The page size is given upright; the orientation turns it into the paper as asked for.
    const QSizeF upright = job.orientation == QPageLayout::Landscape ? job.paperSize.transposed() : job.paperSize;
    device.setFullPage(true);
    device.setPageSize(QPageSize(upright, QPageSize::Point, QString(), QPageSize::ExactMatch));
    device.setPageOrientation(job.orientation);
    device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    device.setCopyCount(job.copies);
    device.setDocName(job.title);
    device.setCreator(QStringLiteral("Tolvane"));
    // Qt would turn the page grey itself for a monochrome printer; leave that to the driver so
    // the document carries the image as it came.
    device.setColorMode(QPrinter::Color);

    QPainter painter;
    if (!painter.begin(&device)) {
        return false;
    }
    // Lossless keeps the PDF engine from recompressing the image as JPEG: barcodes stay sharp.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    const QSizeF page(device.width(), device.height());
    painter.drawImage(fitCentred(QSizeF(image.size()), page), image);
    if (!painter.end()) {
        return false;
    }
    // The CUPS engine submits the document inside end() on this thread and drops the outcome;
    // libcups keeps the last request's status per thread, so it still tells whether the
    // scheduler accepted the job.
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

} // namespace printing
