#pragma once

#include <QCborArray>
#include <QCborMap>

namespace printing {
class Printers;
struct Printer;
struct Queue;
} // namespace printing

namespace host {

/// One PrinterRecord map per installed printer, in the print system's order: "name",
/// "isDefault", "cupsName" (the record's own queue, even when another queue shares its
/// description), for a printer whose driver describes paper also "type", "paperWidth",
/// "paperHeight" (its default paper, millimetres) and "paperSizes", then "state", "stateReasons",
/// "accepting" and "stateMessage". Never fails; the list is empty when no printer is installed
/// or the scheduler cannot be asked, which `reachable` (if given) tells apart. One IPP request
/// when no queue changed since the last listing; no child process.
[[nodiscard]] QCborArray listPrinters(printing::Printers& printers, bool* reachable = nullptr);

/// The record of one printer (opened), as listPrinters() gives it.
[[nodiscard]] QCborMap printerRecord(const printing::Printer& printer, bool isDefault);

/// PaperSizeRecord maps ("name", "width", "height" in millimetres, rounded to 0.01 mm) of the
/// queue's driver, in its order; empty for a queue without a driver.
[[nodiscard]] QCborArray paperSizeRecords(const printing::Queue& queue);

} // namespace host
