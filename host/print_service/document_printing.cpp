#include "document_printing.h"

#include "job_paper.h"
#include "printing/cups_connection.h"
#include "printing/cups_submission.h"
#include "printing/page_ranges.h"
#include "printing/paper_matching.h"
#include "printing/printers.h"
#include "runtime/logging.h"

#include <utility>

namespace host {

using printing::Error;
using printing::ErrorCode;
using printing::PrintReceipt;
using printing::Result;

Result<printing::Printer> printDestination(const QString& printerName, PrintContext& context) {
    // Listed, not opened: a queue with no driver (a raw label or receipt printer) takes raw
    // bytes, and loading a driver description would only cost time.
    const QString name = printerName.isEmpty() ? context.printers.currentName() : printerName;
    QString unreachable;
    std::optional<printing::Printer> printer = context.printers.printTarget(name, &unreachable);
    if (printer) {
        return std::move(*printer);
    }
    if (!unreachable.isEmpty()) {
        qCWarning(lcPrint).noquote() << QStringLiteral("Print to '%1' failed: %2").arg(name, unreachable);
        return context.admission.schedulerUnavailable();
    }
    // An empty name is the current printer's; empty still, the user has no default printer.
    return Error{ErrorCode::PrinterNotFound, name.isEmpty()
                                                 ? QStringLiteral("No default printer is set")
                                                 : QStringLiteral("Printer '") + printing::quotedInput(name) +
                                                       QStringLiteral("' not found")};
}

printing::JobTicket ticketFor(const printing::Printer& to, const QString& jobName, qint64 copies,
                              const PrintContext& context) {
    printing::JobTicket ticket;
    ticket.timeoutMs = static_cast<int>(context.printers.timeout().count());
    ticket.queue = to.queueName;
    ticket.jobName = jobName;
    ticket.copies = static_cast<int>(copies); // validated by every job type: at most INT_MAX
    return ticket;
}

documentworker::PreparedDocument prepareInWorker(documentworker::WorkerPool& workers,
                                                 documentworker::WorkerJob job, QByteArray bytes) {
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
    return workers.prepare(std::move(job), std::move(*input));
}

Error unprepared(const documentworker::PreparedDocument& prepared, ErrorCode documentCode) {
    if (prepared.failure != documentworker::Failure::Refused) {
        qCWarning(lcPrint).noquote() << prepared.message
                                     << QStringLiteral("(worker peak %1 MiB)").arg(prepared.workerPeakKb / 1024);
    }
    return Error{prepared.failure == documentworker::Failure::Unavailable ? ErrorCode::PrintFailed
                                                                          : documentCode,
                 prepared.message};
}

namespace {

using Submit = std::function<printing::SubmissionResult(const printing::JobCreated&)>;

// What kind of document went, for the record: raw data, an image's page, or a PDF's pages.
QString documentKind(const printing::JobTicket& ticket, RefusalText refusal) {
    if (ticket.documentFormat == "text/plain") {
        return QStringLiteral("text");
    }
    if (ticket.documentFormat != "application/pdf") {
        return QStringLiteral("bytes");
    }
    return refusal == RefusalText::Plain ? QStringLiteral("image") : QStringLiteral("pdf");
}

Result<PrintReceipt> recordSubmission(const printing::Printer& to, const printing::JobTicket& ticket,
                                      const Submit& submit, std::optional<printing::PaperAnswer> paper,
                                      RefusalText refusal, const JobNote& note, PrintContext& context) {
    // Checked last before the scheduler: a print nobody will be told about must not come out.
    if (std::optional<Error> stopping = context.admission.handOverRefusal()) {
        return std::move(*stopping);
    }
    // The intent first, with the job-uuid the job will carry, then the scheduler's id as soon as
    // it answers: a job that can print is always one the store knows, by id or by job-uuid.
    JobIntent record{to.queueName,
                     to.name,
                     ticket.jobName,
                     documentKind(ticket, refusal),
                     paper ? paper->name : QString(),
                     ticket.copies,
                     note.origin,
                     ticket.jobUuid};
    record.documents = note.documents;
    record.pages = note.pages;
    const StoreWrite intent = context.jobs.recordIntent(record);
    if (!intent.ok()) {
        return Error{ErrorCode::JobStoreUnavailable, intent.error};
    }
    QString storeError;
    const printing::SubmissionResult submitted = submit([&](int id, const QString& uuid) {
        storeError = context.jobs.recordSubmitted(intent.key, id, uuid).error;
        return storeError;
    });
    if (!submitted.accepted()) {
        // Nothing of it prints (the scheduler refused it, made no job, or it was cancelled):
        // not one of this agent's jobs.
        (void)context.jobs.forget(intent.key);
        if (!storeError.isEmpty()) {
            return Error{ErrorCode::JobStoreUnavailable, storeError};
        }
        if (submitted.failure == printing::SubmissionResult::Failure::Unavailable) {
            qCWarning(lcPrint).noquote()
                << QStringLiteral("Print to '%1' not sent: %2").arg(to.queueName, submitted.error);
            // Only a scheduler that stayed silent for the whole deadline makes the calls waiting
            // behind this one give up at once; a broken connection says nothing of the others.
            if (submitted.deadlinePassed) {
                return context.admission.schedulerUnavailable();
            }
            return Error{ErrorCode::SchedulerUnavailable,
                         QString::fromLatin1(printing::kSchedulerUnavailable)};
        }
        QString message = QStringLiteral("Print operation failed to start");
        if (refusal == RefusalText::Plain) {
            qCWarning(lcPrint).noquote()
                << QStringLiteral("Print to '%1' failed: %2").arg(to.queueName, submitted.error);
        } else if (!submitted.error.isEmpty()) {
            message = submitted.error;
        }
        return Error{ErrorCode::PrintFailed, message};
    }
    return PrintReceipt{submitted.jobId, ticket.jobName, std::move(paper)};
}

// The ticket with the job-uuid its job is made with.
printing::JobTicket withUuid(const printing::JobTicket& ticket) {
    printing::JobTicket named = ticket;
    if (named.jobUuid.isEmpty()) {
        named.jobUuid = printing::newJobUuid();
    }
    return named;
}

} // namespace

Result<PrintReceipt> submitAndRecord(const printing::Printer& to, const printing::JobTicket& ticket,
                                     const printing::DocumentWriter& writer,
                                     std::optional<printing::PaperAnswer> paper, RefusalText refusal,
                                     const JobNote& note, PrintContext& context) {
    const printing::JobTicket named = withUuid(ticket);
    return recordSubmission(
        to, named,
        [&](const printing::JobCreated& created) { return printing::submitJob(named, writer, created); },
        std::move(paper), refusal, note, context);
}

Result<PrintReceipt> submitAndRecord(const printing::Printer& to, const printing::JobTicket& ticket,
                                     QByteArrayView document, std::optional<printing::PaperAnswer> paper,
                                     RefusalText refusal, const JobNote& note, PrintContext& context) {
    const printing::JobTicket named = withUuid(ticket);
    return recordSubmission(
        to, named,
        [&](const printing::JobCreated& created) { return printing::submitJob(named, document, created); },
        std::move(paper), refusal, note, context);
}

Result<PrintReceipt> printPdf(printing::PdfJob print, PrintContext& context) {
    std::optional<QSizeF> paperMm;
    if (print.widthMm && print.heightMm) {
        paperMm = QSizeF(*print.widthMm, *print.heightMm);
    }
    Result<printing::Printer> to = printDestination(print.printerName, context);
    if (!to.ok()) {
        return to.error();
    }
    if (to.value().raw) {
        // CUPS would hand the PDF to the device untouched, and a label printer would print it as
        // garbage.
        return Error{ErrorCode::PrintFailed,
                     QStringLiteral("Printer '%1' has no driver: it takes raw printer data only, not PDFs")
                         .arg(to.value().name)};
    }
    // A paper asked for is matched before anything is made; a PDF sent without one keeps its
    // pages' sizes, and its first page's size is matched once the pages are read.
    const QString shownName = print.printerName.isEmpty() ? to.value().name : print.printerName;
    std::optional<printing::PaperChoice> paper;
    std::optional<QSizeF> paperPoints;
    if (paperMm) {
        paper = printing::matchPaper(to.value().queue, *paperMm, shownName);
        if (paper->kind == printing::PaperChoice::Kind::Refused) {
            return Error{ErrorCode::PaperNotOffered, paper->refusal};
        }
        paperPoints = pagePoints(*paper, *paperMm);
    }
    documentworker::WorkerJob job;
    job.kind = documentworker::WorkerJob::Kind::PlacePdf;
    job.paperPoints = paperPoints;
    job.ranges = print.pages;
    job.title = print.jobName;
    const documentworker::PreparedDocument placed =
        prepareInWorker(context.workers, std::move(job), std::exchange(print.pdf, {}));
    if (!placed.ok()) {
        return unprepared(placed, ErrorCode::PdfInvalid);
    }
    printing::JobTicket ticket = ticketFor(to.value(), print.jobName, print.copies, context);
    if (paperMm) {
        applyPaper(*paper, ticket);
        // The same paper and turn as an image's page on that paper.
        ticket.orientation = paperMm->height() < paperMm->width() ? printing::PageOrientation::Landscape
                                                                  : printing::PageOrientation::Portrait;
    } else {
        const QSizeF firstPageMm = placed.firstPageSize * (25.4 / 72.0);
        // The page's own size is outside input like a caller's paper: none, a speck, or one past
        // any roll cannot be printed, and must not reach the scheduler as "Custom.0x0mm".
        const auto printable = [](double mm) { return mm >= 1 && mm <= 10000; }; // false for NaN
        if (!printable(firstPageMm.width()) || !printable(firstPageMm.height())) {
            return Error{ErrorCode::PdfInvalid,
                         QStringLiteral("The PDF's first page is %1 × %2 mm, which cannot be printed: give "
                                        "\"width\" and \"height\" to place its pages on paper")
                             .arg(firstPageMm.width(), 0, 'g', 6)
                             .arg(firstPageMm.height(), 0, 'g', 6)};
        }
        paper = printing::matchPaper(to.value().queue, firstPageMm, shownName);
        if (paper->kind == printing::PaperChoice::Kind::Refused) {
            return Error{ErrorCode::PaperNotOffered, paper->refusal};
        }
        // Pages keep their sizes; only a size the driver knows (by name or within its custom
        // range) is said out loud, the rest is left to the driver as before.
        if (paper->kind != printing::PaperChoice::Kind::Unmatched) {
            applyPaper(*paper, ticket);
        }
    }
    return submitAndRecord(to.value(), ticket, placed.pdf.view(), paperAnswer(*paper),
                           RefusalText::CupsReason,
                           {print.origin, 0, JobNote::laidOut(placed.pages, print.copies)}, context);
}

Result<PrintReceipt> printText(printing::TextJob print, PrintContext& context) {
    Result<printing::Printer> to = printDestination(print.printerName, context);
    if (!to.ok()) {
        return to.error();
    }
    const QString shownName = print.printerName.isEmpty() ? to.value().name : print.printerName;
    if (to.value().raw) {
        // CUPS would hand the text to the device untouched: a label or receipt printer speaks its
        // own language and would print nothing, or garbage.
        return Error{
            ErrorCode::InvalidArguments,
            QStringLiteral("Printer '%1' has no driver: it takes raw printer data only, not plain text")
                .arg(shownName)};
    }
    printing::JobTicket ticket = ticketFor(to.value(), print.jobName, print.copies, context);
    ticket.documentFormat = QByteArrayLiteral("text/plain");
    std::optional<printing::PaperAnswer> paperAnswered;
    if (print.widthMm && print.heightMm) {
        const QSizeF paperMm(*print.widthMm, *print.heightMm);
        const printing::PaperChoice paper = printing::matchPaper(to.value().queue, paperMm, shownName);
        if (paper.kind == printing::PaperChoice::Kind::Refused) {
            return Error{ErrorCode::PaperNotOffered, paper.refusal};
        }
        applyPaper(paper, ticket);
        // A driver's size is upright; asked for wide, the filter turns its lines across it. A
        // custom size already has the shape asked for.
        const QSizeF mediaMm = paper.sizeMm;
        if (paper.kind == printing::PaperChoice::Kind::Named &&
            (paperMm.width() > paperMm.height()) != (mediaMm.width() > mediaMm.height())) {
            ticket.orientation = printing::PageOrientation::Landscape;
        }
        paperAnswered = paperAnswer(paper);
    }
    const QByteArray text = std::exchange(print.text, {});
    return submitAndRecord(to.value(), ticket, QByteArrayView(text), std::move(paperAnswered),
                           RefusalText::CupsReason, {print.origin}, context);
}

Result<QByteArray> rawDataFormat(const printing::Printer& to, const QString& shownName,
                                 const QString& format) {
    const printing::Queue& queue = to.queue;
    if (to.raw || !queue.driverless()) {
        return QByteArrayLiteral("application/vnd.cups-raw");
    }
    // A printer that describes itself takes only the formats it names: raw data would be refused
    // by it after the job was made (or "completed" unprinted). Data whose format the printer
    // names goes under that type.
    const QString mimeType = printing::rawFormatMimeType(format);
    const QStringList formats = queue.driver ? queue.driver->printerFormats : QStringList();
    if (!mimeType.isEmpty() && formats.contains(mimeType)) {
        return mimeType.toUtf8();
    }
    QStringList names;
    for (const QString& offered : formats) {
        names.append(printing::documentFormatName(offered));
    }
    const QString what = mimeType.isEmpty()
                             ? QStringLiteral("raw printer data")
                             : printing::documentFormatName(mimeType) + QStringLiteral(" data");
    return Error{ErrorCode::InvalidArguments,
                 names.isEmpty() ? QStringLiteral("Printer '%1' cannot print %2").arg(shownName, what)
                                 : QStringLiteral("Printer '%1' cannot print %2; it takes: %3")
                                       .arg(shownName, what, names.join(QStringLiteral(", ")))};
}

Result<PrintReceipt> printBytes(printing::BytesJob print, PrintContext& context) {
    if (print.data.isEmpty()) {
        return Error{ErrorCode::InvalidArguments, QStringLiteral("Missing data")};
    }
    Result<printing::Printer> to = printDestination(print.printerName, context);
    if (!to.ok()) {
        return to.error();
    }
    printing::JobTicket ticket = ticketFor(to.value(), print.jobName, print.copies, context);
    const QString shownName = print.printerName.isEmpty() ? to.value().name : print.printerName;
    Result<QByteArray> format = rawDataFormat(to.value(), shownName, print.format);
    if (!format.ok()) {
        return format.error();
    }
    ticket.documentFormat = format.value();
    const QByteArray data = std::exchange(print.data, {});
    return submitAndRecord(to.value(), ticket, QByteArrayView(data), std::nullopt, RefusalText::CupsReason,
                           {print.origin}, context);
}

} // namespace host
