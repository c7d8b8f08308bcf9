#pragma once

#include "document_worker/worker_pool.h"
#include "print_context.h"
#include "print_service/print_service.h"
#include "printing/cups_submission.h"
#include "printing/printers.h"

#include <QString>

#include <algorithm>
#include <climits>

namespace host {

/// Makes the PDF to print (pages placed as forms, never rasterised) and submits it: the receipt,
/// else PrinterNotFound, PaperNotOffered, PdfInvalid (with the reason: not a PDF, damaged,
/// encrypted, no pages, bad range) or PrintFailed (with the print system's reason), or the
/// service's own SchedulerUnavailable and ShuttingDown. The job must be valid (PdfJob::validate()).
[[nodiscard]] printing::Result<printing::PrintReceipt> printPdf(printing::PdfJob print,
                                                                PrintContext& context);

/// Submits the bytes as a raw job: no driver needed, nothing converted. Answers as printPdf,
/// without PdfInvalid.
[[nodiscard]] printing::Result<printing::PrintReceipt> printBytes(printing::BytesJob print,
                                                                  PrintContext& context);

/// Submits the text as text/plain, for the scheduler's own filter to lay out on the paper asked
/// for (none: the queue's default). Answers as printPdf, without PdfInvalid; a queue with no driver,
/// which would hand the text to the device untouched, is InvalidArguments. The job must be valid
/// (TextJob::validate()).
[[nodiscard]] printing::Result<printing::PrintReceipt> printText(printing::TextJob print,
                                                                 PrintContext& context);

/// The document format raw data goes to `to` under: the bytes untouched (application/vnd.cups-raw)
/// for a raw queue or one with a driver of its own; on a driverless printer, which prints only the
/// formats it names, the MIME type of `format` when the printer names it, else InvalidArguments
/// "Printer 'X' cannot print raw printer data; it takes: PDF, JPEG" (X: `shownName`).
[[nodiscard]] printing::Result<QByteArray> rawDataFormat(const printing::Printer& to,
                                                         const QString& shownName, const QString& format);

/// A ticket for `to` with the job's name and copies and this agent's scheduler deadline: every
/// print path starts from it, so that none falls back to the default deadline by forgetting it.
[[nodiscard]] printing::JobTicket ticketFor(const printing::Printer& to, const QString& jobName,
                                            qint64 copies, const PrintContext& context);

/// The printer a print goes to (an empty name: the current printer), or why there is none.
[[nodiscard]] printing::Result<printing::Printer> printDestination(const QString& printerName,
                                                                   PrintContext& context);

/// Prepares a document from outside in a document worker (never in this process): the PDF to
/// print, or the failure to answer. Blocks the calling thread within the worker's limits.
[[nodiscard]] documentworker::PreparedDocument
prepareInWorker(documentworker::WorkerPool& workers, documentworker::WorkerJob job, QByteArray bytes);

/// The error for a document that could not be prepared: `documentCode` (e.g. PdfInvalid) for the
/// document's own fault, PrintFailed when no worker was there.
[[nodiscard]] printing::Error unprepared(const documentworker::PreparedDocument& prepared,
                                         printing::ErrorCode documentCode);

/// How a refusal by CUPS reads: with CUPS's own reason, or only in the log (images, whose callers
/// have always had the plain sentence).
enum class RefusalText { CupsReason, Plain };

/// What the job store keeps of a print beside its ticket.
struct JobNote {
    QString origin;    ///< the caller's web origin; empty when it sent none
    int documents = 0; ///< a batch's documents; 0 for a single print
    /// The pages the agent laid out, copies counted: an image's one page a copy, a PDF's placed
    /// pages; 0 for what the print system lays out itself (raw data, plain text).
    int pages = 0;

    /// `pages` printed `copies` times, held to what an int counts (copies go up to INT_MAX).
    [[nodiscard]] static int laidOut(qint64 pages, qint64 copies) {
        return int(std::min<qint64>(pages * std::min<qint64>(copies, 1 << 20), INT_MAX));
    }
};

/// Hands the document to CUPS unless the agent is stopping, and records the job as this agent's.
[[nodiscard]] printing::Result<printing::PrintReceipt>
submitAndRecord(const printing::Printer& to, const printing::JobTicket& ticket,
                const printing::DocumentWriter& writer, std::optional<printing::PaperAnswer> paper,
                RefusalText refusal, const JobNote& note, PrintContext& context);
/// The same for a document already whole in memory.
[[nodiscard]] printing::Result<printing::PrintReceipt>
submitAndRecord(const printing::Printer& to, const printing::JobTicket& ticket, QByteArrayView document,
                std::optional<printing::PaperAnswer> paper, RefusalText refusal, const JobNote& note,
                PrintContext& context);

} // namespace host
