#include "document_printing.h"

#include "call_admission.h"
#include "job_paper.h"
#include "printing/cups_submission.h"
#include "printing/page_ranges.h"
#include "printing/paper_matching.h"
#include "printing/printers.h"
#include "runtime/logging.h"
#include "submitted_jobs.h"

#include <QCborMap>

#include <utility>

namespace host {

namespace {

// Listed, not opened: a queue with no driver (a raw label or receipt printer) takes raw bytes,
// and loading a driver description would only cost time.
std::optional<printing::Printer> destination(const QString& printerName,
                                             const runtime::MethodResult& result) {
    const QString name = printerName.isEmpty() ? printing::currentPrinterName() : printerName;
    QString unreachable;
    std::optional<printing::Printer> printer = printing::printTarget(name, &unreachable);
    if (!printer && !unreachable.isEmpty()) {
        qCWarning(lcPrint).noquote() << QStringLiteral("Print to '%1' failed: %2").arg(name, unreachable);
        answerSchedulerUnavailable(result);
    } else if (!printer) {
        // An empty name is the current printer's; empty still, the user has no default printer.
        result.error(QStringLiteral("PRINTER_NOT_FOUND"),
                     name.isEmpty() ? QStringLiteral("No default printer is set")
                                    : QStringLiteral("Printer '") + printing::quotedInput(name) + QStringLiteral("' not found"));
    }
    return printer;
}

void submit(const printing::Printer& to, const printing::JobTicket& ticket, QByteArrayView document,
            const runtime::MethodResult& result,
            const std::optional<printing::PaperChoice>& paper = std::nullopt) {
    if (!readyToHandOver(result)) {
        return;
    }
    const printing::SubmissionResult submitted = printing::submitJob(ticket, document);
    if (!submitted.accepted()) {
        answerNotSubmitted(submitted, QStringLiteral("Print operation failed to start"), result);
        return;
    }
    rememberJob(submitted.jobId, ticket.jobName, to.name, to.queueName);
    QCborMap answer;
    answer.insert(QStringLiteral("status"), QStringLiteral("success"));
    answer.insert(QStringLiteral("jobName"), ticket.jobName);
    answer.insert(QStringLiteral("jobId"), submitted.jobId);
    if (paper) {
        answer.insert(QStringLiteral("paper"), paperAnswer(*paper));
    }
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

bool readyToHandOver(const runtime::MethodResult& result) {
    if (handingOverStopped()) {
        answerShuttingDown(result);
        return false;
    }
    return true;
}

void answerNotSubmitted(const printing::SubmissionResult& submitted, const QString& refusedText,
                        const runtime::MethodResult& result) {
    using Failure = printing::SubmissionResult::Failure;
    if (submitted.failure == Failure::Unavailable) {
        qCWarning(lcPrint).noquote() << QStringLiteral("Print failed: ") + submitted.error;
        answerSchedulerUnavailable(result);
    } else {
        result.error(QStringLiteral("PRINT_FAILED"),
                     submitted.error.isEmpty() ? refusedText : submitted.error);
    }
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
                     QStringLiteral("Printer '%1' has no driver: it takes raw printer data only, not PDFs")
                         .arg(to->name));
        return;
    }
    // A paper asked for is matched before anything is made; a PDF sent without one keeps its
    // pages' sizes, and its first page's size is matched once the pages are read.
    const QString shownName = print.printerName.isEmpty() ? to->name : print.printerName;
    std::optional<printing::PaperChoice> paper;
    std::optional<QSizeF> paperPoints;
    if (paperMm) {
        paper = printing::matchPaper(to->queue, *paperMm, shownName);
        if (paper->kind == printing::PaperChoice::Kind::Refused) {
            result.error(QStringLiteral("PAPER_NOT_OFFERED"), paper->refusal);
            return;
        }
        paperPoints = pagePoints(*paper, *paperMm);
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
        applyPaper(*paper, ticket);
        // The same paper and turn as an image's page on that paper.
        ticket.orientation = paperMm->height() < paperMm->width()
                                 ? printing::PageOrientation::Landscape
                                 : printing::PageOrientation::Portrait;
    } else {
        const QSizeF firstPageMm = placed.firstPageSize * (25.4 / 72.0);
        paper = printing::matchPaper(to->queue, firstPageMm, shownName);
        if (paper->kind == printing::PaperChoice::Kind::Refused) {
            result.error(QStringLiteral("PAPER_NOT_OFFERED"), paper->refusal);
            return;
        }
        // Pages keep their sizes; only a size the driver knows (by name or within its custom
        // range) is said out loud, the rest is left to the driver as before.
        if (paper->kind != printing::PaperChoice::Kind::Unmatched) {
            applyPaper(*paper, ticket);
        }
    }
    submit(*to, ticket, placed.pdf.view(), result, paper);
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
