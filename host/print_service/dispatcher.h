#pragma once

#include "printing/printers.h"
#include "runtime/method_result.h"

#include <QCborMap>
#include <QString>

namespace host {

/// {"status": "online", "message": "Ready"} when a printer opens under this display name,
/// otherwise {"status": "offline", "message": "Printer not found"}.
[[nodiscard]] QCborMap printerStatus(const QString& printerName);

/// The queue that setting the default printer names: the first printer's with this display name,
/// else a queue named as the name with spaces as "_" (exactly, or else ignoring case), else the
/// name itself.
[[nodiscard]] QString resolveQueueName(const QString& printerName, const QList<printing::Printer>& printers);

/// Makes the printer current (when it exists) and this user's CUPS default destination. Answers
/// true, "CUPS_UNAVAILABLE", or "DEFAULT_NOT_SET" with why (no such queue, or it could not be saved).
void setDefaultPrinter(const QString& printerName, const runtime::MethodResult& result);

} // namespace host
