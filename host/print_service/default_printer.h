#pragma once

#include "print_context.h"
#include "printing/print_error.h"
#include "printing/printers.h"

#include <QList>
#include <QString>

namespace host {

/// The queue that setting the default printer names: the first printer's with this display name,
/// else a queue named as the name with spaces as "_" (exactly, or else ignoring case), else the
/// name itself.
[[nodiscard]] QString resolveQueueName(const QString& printerName, const QList<printing::Printer>& printers);

/// Makes the printer current (when it exists) and this user's CUPS default destination: true,
/// else SchedulerUnavailable, or DefaultNotSet with why (no such queue, or it could not be saved).
[[nodiscard]] printing::Result<bool> setDefaultPrinter(const QString& printerName, PrintContext& context);

} // namespace host
