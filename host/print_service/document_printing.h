#pragma once

#include "document_worker/worker_pool.h"
#include "printing/cups_submission.h"
#include "printing/print_jobs.h"
#include "runtime/method_result.h"

#include <QString>

namespace host {

/// Makes the PDF to print (pages placed as forms, never rasterised) and submits it. Answers
/// once: {"status": "success", "jobName", "jobId"}, else "PRINTER_NOT_FOUND", "PDF_INVALID"
/// (with the reason: not a PDF, damaged, encrypted, no pages, bad range) or "PRINT_FAILED"
/// (with the print system's reason). The job must be valid (PdfJob::validate()).
void printPdf(printing::PdfJob print, const runtime::MethodResult& result);

/// Submits the bytes as a raw job: no driver needed, nothing converted. Answers as printPdf,
/// without "PDF_INVALID".
void printBytes(printing::BytesJob print, const runtime::MethodResult& result);

/// Prepares a document from outside in a document worker (never in this process): the PDF to
/// print, or the failure to answer. Blocks the calling thread within the worker's limits.
[[nodiscard]] documentworker::PreparedDocument prepareInWorker(documentworker::WorkerJob job, QByteArray bytes);

/// The channel error for a document that could not be prepared: `documentCode` (e.g.
/// "PDF_INVALID") for the document's own fault, "PRINT_FAILED" when no worker was there.
void answerUnprepared(const documentworker::PreparedDocument& prepared, const QString& documentCode,
                      const runtime::MethodResult& result);

/// Checked last before a print goes to the scheduler: false, with the call answered "The agent
/// is shutting down", once the agent stops (a print nobody will be told about must not come out).
[[nodiscard]] bool readyToHandOver(const runtime::MethodResult& result);

/// Answers a submission that CUPS did not accept: the scheduler away (503 at the route), or
/// CUPS's own refusal (`refusedText` when it gave no reason of its own).
void answerNotSubmitted(const printing::SubmissionResult& submitted, const QString& refusedText,
                        const runtime::MethodResult& result);

/// Remembers a job that the print system accepted, so that it can be read and cancelled later.
void rememberJob(int id, const QString& jobName, const QString& printer, const QString& queue);

} // namespace host
