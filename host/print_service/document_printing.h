#pragma once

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

/// Remembers a job that the print system accepted, so that it can be read and cancelled later.
void rememberJob(int id, const QString& jobName, const QString& printer, const QString& queue);

} // namespace host
