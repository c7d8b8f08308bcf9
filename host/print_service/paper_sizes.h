#pragma once

#include <QCborArray>
#include <QString>

namespace printing {
class Printers;
} // namespace printing

namespace host {

/// The paper sizes of a printer's queue as its driver names and measures them: PaperSizeRecord
/// maps ("name", "width", "height" in millimetres, rounded to 0.01 mm), in the driver's order.
/// The printer is found by display name (the first of several queues sharing one), else by its
/// queue name, else by the display name with spaces as underscores. Never fails: an unknown
/// printer, a queue without a driver or a scheduler out of reach give an empty list; `reachable`
/// (if given) tells the last apart. One IPP request when the queue has not changed since its
/// driver was last read; no child process.
[[nodiscard]] QCborArray queryPaperSizes(printing::Printers& printers, const QString& printerName,
                                         bool* reachable = nullptr);

} // namespace host
