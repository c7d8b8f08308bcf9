#include "image_printing.h"

#include "document_printing.h"
#include "job_paper.h"
#include "printing/cups_submission.h"
#include "printing/image_page_pdf.h"
#include "printing/image_pass_through.h"
#include "printing/printers.h"
#include "runtime/logging.h"

#include <utility>

namespace host {

using printing::Error;
using printing::ErrorCode;

printing::Result<printing::PrintReceipt> printImage(printing::ImageJob job, PrintContext& context) {
    const QString& jobName = job.jobName;
    const double widthMm = job.widthMm;
    const double heightMm = job.heightMm;
    QByteArray imageBytes = std::exchange(job.image, QByteArray());
    printing::Result<printing::Printer> printer = printDestination(job.printerName, context);
    if (!printer.ok()) {
        return printer.error();
    }
    const QString name = job.printerName.isEmpty() ? printer.value().name : job.printerName;
    if (printer.value().raw) {
        // CUPS would pass the page to the device untouched, which would print it as garbage.
        return Error{ErrorCode::PrintFailed,
                     QStringLiteral("Printer '%1' has no driver: it takes raw printer data only, not images")
                         .arg(name)};
    }
    // Matched before anything is made: a printer that checks its media itself would refuse a
    // paper it does not offer, and CUPS would cancel the job without a word to the caller.
    const printing::PaperChoice paper =
        printing::matchPaper(printer.value().queue, QSizeF(widthMm, heightMm), name);
    if (paper.kind == printing::PaperChoice::Kind::Refused) {
        return Error{ErrorCode::PaperNotOffered, paper.refusal};
    }

    const printing::PageSpec page{pagePoints(paper, QSizeF(widthMm, heightMm)), jobName};
    printing::JobTicket ticket = ticketFor(printer.value(), jobName, job.copies, context);
    applyPaper(paper, ticket);
    ticket.orientation =
        heightMm < widthMm ? printing::PageOrientation::Landscape : printing::PageOrientation::Portrait;

    // The bytes go into the page as they are where the format allows (only headers are read
    // here); the rest is decoded in a document worker, and the encoded bytes let go as soon as
    // it has them.
    if (const std::optional<printing::PassThroughImage> passThrough = printing::probePassThrough(imageBytes)) {
        // Placed unchanged, the image is decoded by the scheduler's filters instead of a worker:
        // it must fit the same budget, or a header declaring 65,535² pixels costs gigabytes there.
        if (const std::optional<documentworker::WorkerAnswer> tooLarge = documentworker::imageTooLarge(
                passThrough->width, passThrough->height, context.workers.options().limits)) {
            return Error{ErrorCode::ImageInvalid, tooLarge->message};
        }
        return submitAndRecord(
            printer.value(), ticket,
            [&](const printing::DocumentSink& sink) {
                return printing::writeImagePage(page, imageBytes, *passThrough, sink);
            },
            paperAnswer(paper), RefusalText::Plain, {job.origin, 0, JobNote::laidOut(1, job.copies)},
            context);
    }
    documentworker::WorkerJob decoding;
    decoding.kind = documentworker::WorkerJob::Kind::DecodeImage;
    decoding.paperPoints = page.size;
    decoding.title = jobName;
    const documentworker::PreparedDocument prepared =
        prepareInWorker(context.workers, std::move(decoding), std::exchange(imageBytes, {}));
    if (!prepared.ok()) {
        return unprepared(prepared, ErrorCode::ImageInvalid);
    }
    return submitAndRecord(printer.value(), ticket, prepared.pdf.view(), paperAnswer(paper),
                           RefusalText::Plain, {job.origin, 0, JobNote::laidOut(1, job.copies)}, context);
}

} // namespace host
