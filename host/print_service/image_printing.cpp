#include "image_printing.h"

#include "call_admission.h"
#include "runtime/logging.h"

#include "document_printing.h"
#include "job_paper.h"
#include "printing/cups_submission.h"
#include "printing/image_page_pdf.h"
#include "printing/image_pass_through.h"
#include "printing/page_ranges.h"
#include "printing/printers.h"

#include <QCborMap>

#include <utility>

namespace host {

void printImage(printing::ImageJob job, const runtime::MethodResult& result) {
    const QString& printerName = job.printerName;
    const QString& jobName = job.jobName;
    const double widthMm = job.widthMm;
    const double heightMm = job.heightMm;
    QByteArray imageBytes = std::exchange(job.image, QByteArray());
    const QString name = printerName.isEmpty() ? printing::currentPrinterName() : printerName;
    QString unreachable;
    const std::optional<printing::Printer> printer = printing::printTarget(name, &unreachable);
    if (!printer && !unreachable.isEmpty()) {
        qCWarning(lcPrint).noquote() << (QStringLiteral("Print to '%1' failed: %2").arg(name, unreachable));
        answerSchedulerUnavailable(result);
        return;
    }
    if (!printer) {
        // An empty name is the current printer's; empty still, the user has no default printer.
        result.error(QStringLiteral("PRINTER_NOT_FOUND"),
                     name.isEmpty() ? QStringLiteral("No default printer is set")
                                    : QStringLiteral("Printer '") + printing::quotedInput(name) + QStringLiteral("' not found"));
        return;
    }
    if (printer->raw) {
        // CUPS would pass the page to the device untouched, which would print it as garbage.
        result.error(QStringLiteral("PRINT_FAILED"),
                     QStringLiteral("Printer '%1' has no driver: it takes raw printer data only, not images")
                         .arg(name));
        return;
    }
    // Matched before anything is made: a printer that checks its media itself would refuse a
    // paper it does not offer, and CUPS would cancel the job without a word to the caller.
    const printing::PaperChoice paper = printing::matchPaper(printer->queue, QSizeF(widthMm, heightMm), name);
    if (paper.kind == printing::PaperChoice::Kind::Refused) {
        result.error(QStringLiteral("PAPER_NOT_OFFERED"), paper.refusal);
        return;
    }

    const printing::PageSpec page{pagePoints(paper, QSizeF(widthMm, heightMm)), jobName};
    printing::JobTicket ticket;
    ticket.queue = printer->queueName;
    ticket.jobName = jobName;
    ticket.copies = static_cast<int>(job.copies); // validated: at most INT_MAX
    applyPaper(paper, ticket);
    ticket.orientation =
        heightMm < widthMm ? printing::PageOrientation::Landscape : printing::PageOrientation::Portrait;

    // The bytes go into the page as they are where the format allows (only headers are read
    // here); the rest is decoded in a document worker, and the encoded bytes let go as soon as
    // it has them.
    printing::SubmissionResult submitted;
    if (const std::optional<printing::PassThroughImage> passThrough = printing::probePassThrough(imageBytes)) {
        if (!readyToHandOver(result)) {
            return;
        }
        submitted = printing::submitJob(ticket, [&](const printing::DocumentSink& sink) {
            return printing::writeImagePage(page, imageBytes, *passThrough, sink);
        });
    } else {
        documentworker::WorkerJob decoding;
        decoding.kind = documentworker::WorkerJob::Kind::DecodeImage;
        decoding.paperPoints = page.size;
        decoding.title = jobName;
        const documentworker::PreparedDocument prepared =
            prepareInWorker(std::move(decoding), std::exchange(imageBytes, {}));
        if (!prepared.ok()) {
            answerUnprepared(prepared, QStringLiteral("IMAGE_INVALID"), result);
            return;
        }
        if (!readyToHandOver(result)) {
            return;
        }
        submitted = printing::submitJob(ticket, prepared.pdf.view());
    }
    if (!submitted.accepted()) {
        qCWarning(lcPrint).noquote() << (QStringLiteral("Print to '%1' failed: %2").arg(printer->queueName, submitted.error));
        // CUPS's own words are in the log; the caller gets the plain refusal, as before.
        printing::SubmissionResult plain = submitted;
        plain.error.clear();
        answerNotSubmitted(plain, QStringLiteral("Print operation failed to start"), result);
        return;
    }
    rememberJob(submitted.jobId, jobName, printer->name, printer->queueName);
    QCborMap answer;
    answer.insert(QStringLiteral("status"), QStringLiteral("success"));
    answer.insert(QStringLiteral("jobName"), jobName);
    answer.insert(QStringLiteral("jobId"), submitted.jobId);
    answer.insert(QStringLiteral("paper"), paperAnswer(paper));
    result.success(answer);
}

} // namespace host
