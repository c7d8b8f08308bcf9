#include "document_printing.h"

#include "printing/cups_submission.h"
#include "printing/page_ranges.h"
#include "printing/printers.h"
#include "runtime/logging.h"
#include "submitted_jobs.h"

#include <QCborMap>

#include <utility>

namespace host {

namespace {

// Listed, not opened: a queue with no driver (a raw label or receipt printer) takes raw bytes,
// and loading a driver description would only cost time.
std::optional<printing::Printer> destination(const QString& printerName, const runtime::MethodResult& result) {
    const QString name = printerName.isEmpty() ? printing::currentPrinterName() : printerName;
    QString unreachable;
    std::optional<printing::Printer> printer = printing::printTarget(name, &unreachable);
    if (!printer && !unreachable.isEmpty()) {
        result.error(QStringLiteral("PRINT_FAILED"), QStringLiteral("Print operation failed to start: ") + unreachable);
    } else if (!printer) {
        // An empty name is the current printer's; empty still, the user has no default printer.
        result.error(QStringLiteral("PRINTER_NOT_FOUND"),
                     name.isEmpty() ? QStringLiteral("No default printer is set")
                                    : QStringLiteral("Printer '") + printing::quotedInput(name) + QStringLiteral("' not found"));
    }
    return printer;
}

void submit(const printing::Printer& to, const printing::JobTicket& ticket, QByteArrayView document,
            const runtime::MethodResult& result) {
    const printing::SubmissionResult submitted = printing::submitJob(ticket, document);
    if (!submitted.accepted()) {
        result.error(QStringLiteral("PRINT_FAILED"), submitted.error.isEmpty()
                                                         ? QStringLiteral("Print operation failed to start")
                                                         : submitted.error);
        return;
    }
    rememberJob(submitted.jobId, ticket.jobName, to.name, to.queueName);
    QCborMap answer;
    answer.insert(QStringLiteral("status"), QStringLiteral("success"));
    answer.insert(QStringLiteral("jobName"), ticket.jobName);
    answer.insert(QStringLiteral("jobId"), submitted.jobId);
    result.success(answer);
}

} // namespace

documentworker::PreparedDocument prepareInWorker(documentworker::WorkerJob job, QByteArray bytes) {
    QString error;
    // The one copy the document makes in this process: into memory the worker can map.
    std::optional<documentworker::SharedMemory> input = documentworker::SharedMemory::copyOf(bytes, &error);
    bytes = QByteArray(); // the worker's copy is the one that counts from here on
    if (!input) {
        documentworker::PreparedDocument failed;
        failed.failure = documentworker::Failure::Unavailable;
        failed.message = documentworker::failureMessage(failed.failure, QStringLiteral("no memory to hand it over (%1)").arg(error));
        return failed;
    }
    return documentworker::documentWorkers().prepare(std::move(job), std::move(*input));
}

void answerUnprepared(const documentworker::PreparedDocument& prepared, const QString& documentCode,
                      const runtime::MethodResult& result) {
    if (prepared.failure != documentworker::Failure::Refused) {
        qCWarning(lcPrint).noquote() << prepared.message
                                     << QStringLiteral("(worker peak %1 MiB)").arg(prepared.workerPeakKb / 1024);
    }
    result.error(prepared.failure == documentworker::Failure::Unavailable ? QStringLiteral("PRINT_FAILED") : documentCode,
                 prepared.message);
}

void rememberJob(int id, const QString& jobName, const QString& printer, const QString& queue) {
    submittedJobs().add({id, jobName, printer, queue, QDateTime::currentDateTimeUtc()});
}

void printPdf(printing::PdfJob print, const runtime::MethodResult& result) {
    std::optional<QSizeF> paperMm;
    if (print.widthMm && print.heightMm) {
        paperMm = QSizeF(*print.widthMm, *print.heightMm);
    }
    const std::optional<printing::Printer> to = destination(print.printerName, result);
    if (!to) {
        return;
    }
    if (to->raw) {
        // CUPS would hand the PDF to the device untouched, and a label printer would print it as
        // garbage.
        result.error(QStringLiteral("PRINT_FAILED"),
                     QStringLiteral("Printer '%1' has no driver: it takes raw printer data only, not PDFs").arg(to->name));
        return;
    }
    std::optional<QSizeF> paperPoints;
    if (paperMm) {
        paperPoints = *paperMm * (72.0 / 25.4);
    }
    documentworker::WorkerJob job;
    job.kind = documentworker::WorkerJob::Kind::PlacePdf;
    job.paperPoints = paperPoints;
    job.ranges = print.pages;
    job.title = print.jobName;
    const documentworker::PreparedDocument placed = prepareInWorker(std::move(job), std::exchange(print.pdf, {}));
    if (!placed.ok()) {
        answerUnprepared(placed, QStringLiteral("PDF_INVALID"), result);
        return;
    }
    printing::JobTicket ticket;
    ticket.queue = to->queueName;
    ticket.jobName = print.jobName;
    ticket.copies = static_cast<int>(print.copies); // validated: at most INT_MAX
    if (paperMm) {
        // The same paper and turn as an image's page on that paper.
        ticket.media =
            printing::MediaSize{paperMm->width(), paperMm->height(), printing::MediaSize::Unit::Millimetres};
        ticket.orientation = paperMm->height() < paperMm->width() ? printing::PageOrientation::Landscape
                                                                  : printing::PageOrientation::Portrait;
    }
    submit(*to, ticket, placed.pdf.view(), result);
}

void printBytes(printing::BytesJob print, const runtime::MethodResult& result) {
    const std::optional<printing::Printer> to = destination(print.printerName, result);
    if (!to) {
        return;
    }
    printing::JobTicket ticket;
    ticket.queue = to->queueName;
    ticket.jobName = print.jobName;
    ticket.copies = static_cast<int>(print.copies); // validated: at most INT_MAX
    ticket.documentFormat = QByteArrayLiteral("application/vnd.cups-raw");
    submit(*to, ticket, print.data, result);
}

} // namespace host
