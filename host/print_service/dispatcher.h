#pragma once

#include "cups_name_mapping.h"
#include "runtime/method_result.h"

#include <QCborMap>
#include <QString>

namespace host {

/// {"status": "online", "message": "Ready"} when a printer opens under this display name,
/// otherwise {"status": "offline", "message": "Printer not found"}.
[[nodiscard]] QCborMap printerStatus(const QString& printerName);

/// The queue name that setting the default printer hands to lpoptions: the mapped name, else a
/// mapped queue name equal to the name with spaces as "_" (exactly, or else ignoring case),
/// else the name itself.
[[nodiscard]] QString resolveQueueName(const QString& printerName, const CupsNameMapping& mapping);

/// Makes the printer current (when it exists) and the CUPS default via `lpoptions -d`. Answers
/// true, "EXECUTION_FAILED" (lpoptions did not start) or "SHELL_ERROR" (it ended non-zero).
void setDefaultPrinter(const QString& printerName, const runtime::MethodResult& result);

} // namespace host
