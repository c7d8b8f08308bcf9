#pragma once

#include "runtime/method_result.h"

#include <QByteArray>
#include <QString>

namespace host {

/// Prints one image on one page of widthMm x heightMm, no margins, the image fitted and centred,
/// landscape when the paper is wider than high, with no dialog. An empty printer name means the
/// current printer; a name is a display name, or else a CUPS queue name. Answers `result` exactly
/// once before it returns: {"status": "success", "jobName": ..., "jobId": N} once CUPS accepted
/// the job (N its CUPS job id), else "PRINTER_NOT_FOUND" (checked before the image),
/// "IMAGE_INVALID" or "PRINT_FAILED" (a queue with no driver, a scheduler out of reach, or CUPS
/// refused; the reason goes to the console). The sizes and copies must already be checked
/// (positive, finite, at least one copy). Takes the bytes by value so that they can be let go once no longer needed.
void printImage(const QString& printerName, QByteArray imageBytes, double widthMm, double heightMm, int copies,
                const QString& jobName, const runtime::MethodResult& result);

} // namespace host
