#pragma once

#include "document_worker/worker_pool.h"
#include "runtime/method_result.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <optional>

namespace host {

/// A PDF to print. Sizes and copies must already be checked (positive, finite, at least one).
struct PdfPrint {
    QString printerName;            ///< display name; empty: the current printer
    QByteArray pdf;
    std::optional<QSizeF> paperMm;  ///< every page fitted and centred on it; none: pages keep their size
    std::optional<QString> pages;   ///< ranges such as "1-3,5"; none: all
    int copies = 1;
    QString jobName;
};

/// Bytes in the printer's own language, sent unchanged.
struct BytesPrint {
    QString printerName;
    QByteArray data;
    int copies = 1;
    QString jobName;
};

/// Makes the PDF to print (pages placed as forms, never rasterised) and submits it. Answers
/// once: {"status": "success", "jobName", "jobId"}, else "PRINTER_NOT_FOUND", "PDF_INVALID"
/// (with the reason: not a PDF, damaged, encrypted, no pages, bad range) or "PRINT_FAILED"
/// (with the print system's reason).
void printPdf(const PdfPrint& print, const runtime::MethodResult& result);

/// Submits the bytes as a raw job: no driver needed, nothing converted. Answers as printPdf,
/// without "PDF_INVALID".
void printBytes(const BytesPrint& print, const runtime::MethodResult& result);

/// Prepares a document from outside in a document worker (never in this process): the PDF to
/// print, or the failure to answer. Blocks the calling thread within the worker's limits.
[[nodiscard]] documentworker::PreparedDocument prepareInWorker(documentworker::WorkerJob job, QByteArray bytes);

/// The channel error for a document that could not be prepared: `documentCode` (e.g.
/// "PDF_INVALID") for the document's own fault, "PRINT_FAILED" when no worker was there.
void answerUnprepared(const documentworker::PreparedDocument& prepared, const QString& documentCode,
                      const runtime::MethodResult& result);

/// Remembers a job that the print system accepted, so that it can be read and cancelled later.
void rememberJob(int id, const QString& jobName, const QString& printer, const QString& queue);

} // namespace host
