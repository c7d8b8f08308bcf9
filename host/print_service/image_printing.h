#pragma once

#include "runtime/method_result.h"

#include <QByteArray>
#include <QString>

namespace host {

/// Prints one image on one page of widthMm x heightMm, no margins, the image fitted and centred,
/// landscape when the paper is wider than high, with no dialog. An empty printer name means the
/// current printer. Answers `result` exactly once before it returns: {"status": "success",
/// "jobName": ...} once the print system accepted the job, else "PRINTER_NOT_FOUND" (checked
/// before the image), "IMAGE_INVALID" or "PRINT_FAILED". The sizes and copies must already be
/// checked (positive, finite, at least one copy).
void printImage(const QString& printerName, const QByteArray& imageBytes, double widthMm, double heightMm,
                int copies, const QString& jobName, const runtime::MethodResult& result);

} // namespace host
