#include "document_printing.h"

#include "printing/cups_submission.h"
#include "printing/pdf_placement.h"
#include "printing/printers.h"
#include "submitted_jobs.h"

#include <QCborMap>

namespace host {

namespace {

struct Destination {
    QString printer; ///< display name
    QString queue;
};

// Listed, not opened: a queue with no driver (a raw label or receipt printer) takes raw bytes
// and PDFs alike, and loading a driver description would only cost time.
std::optional<Destination> destination(const QString& printerName, const runtime::MethodResult& result) {
    const QString name = printerName.isEmpty() ? printing::currentPrinterName() : printerName;
    for (const printing::Printer& printer : printing::printers()) {
        if (printing::sameName(printer.name, name)) {
            return Destination{printer.name, printer.queueName};
        }
    }
    result.error(QStringLiteral("PRINTER_NOT_FOUND"), QStringLiteral("Printer '") + name + QStringLiteral("' not found"));
    return std::nullopt;
}

void submit(const Destination& to, const printing::JobTicket& ticket, QByteArrayView document,
            const runtime::MethodResult& result) {
    const printing::SubmissionResult submitted = printing::submitJob(ticket, document);
    if (!submitted.accepted()) {
        result.error(QStringLiteral("PRINT_FAILED"), submitted.error.isEmpty()
                                                         ? QStringLiteral("Print operation failed to start")
                                                         : submitted.error);
        return;
    }
    rememberJob(submitted.jobId, ticket.jobName, to.printer, to.queue);
    QCborMap answer;
    answer.insert(QStringLiteral("status"), QStringLiteral("success"));
    answer.insert(QStringLiteral("jobName"), ticket.jobName);
    answer.insert(QStringLiteral("jobId"), submitted.jobId);
    result.success(answer);
}

} // namespace

void rememberJob(int id, const QString& jobName, const QString& printer, const QString& queue) {
    submittedJobs().add({id, jobName, printer, queue, QDateTime::currentDateTimeUtc()});
}

void printPdf(const PdfPrint& print, const runtime::MethodResult& result) {
    const std::optional<Destination> to = destination(print.printerName, result);
    if (!to) {
        return;
    }
    std::optional<QSizeF> paperPoints;
    if (print.paperMm) {
        paperPoints = *print.paperMm * (72.0 / 25.4);
    }
    const printing::PlacedPdf placed = printing::placePdfPages(print.pdf, paperPoints, print.pages, print.jobName);
    if (!placed.error.isEmpty()) {
        result.error(QStringLiteral("PDF_INVALID"), placed.error);
        return;
    }
    printing::JobTicket ticket;
    ticket.queue = to->queue;
    ticket.jobName = print.jobName;
    ticket.copies = print.copies;
    if (print.paperMm) {
        // The pages are already laid out as they come out of the printer: the paper as asked,
        // with no turn left for CUPS to make.
        ticket.media = printing::MediaSize{print.paperMm->width(), print.paperMm->height(),
                                           printing::MediaSize::Unit::Millimetres};
    }
    submit(*to, ticket, placed.pdf, result);
}

void printBytes(const BytesPrint& print, const runtime::MethodResult& result) {
    const std::optional<Destination> to = destination(print.printerName, result);
    if (!to) {
        return;
    }
    printing::JobTicket ticket;
    ticket.queue = to->queue;
    ticket.jobName = print.jobName;
    ticket.copies = print.copies;
    ticket.documentFormat = QByteArrayLiteral("application/vnd.cups-raw");
    submit(*to, ticket, print.data, result);
}

} // namespace host
