#pragma once

#include "printing/print_jobs.h"
#include "runtime/method_result.h"

namespace host {

/// Prints one image on one page of widthMm x heightMm, no margins, the image fitted and centred,
/// landscape when the paper is wider than high, with no dialog. An empty printer name means the
/// current printer; a name is a display name, or else a CUPS queue name. Answers `result` exactly
/// once before it returns: {"status": "success", "jobName": ..., "jobId": N} once CUPS accepted
/// the job (N its CUPS job id), else "PRINTER_NOT_FOUND" (checked before the image),
/// "IMAGE_INVALID" or "PRINT_FAILED" (a queue with no driver, a scheduler out of reach, or CUPS
/// refused; the reason goes to the log). The job must be valid (ImageJob::validate()). Takes
/// the job by value so that its bytes can be let go once no longer needed.
void printImage(printing::ImageJob job, const runtime::MethodResult& result);

} // namespace host
