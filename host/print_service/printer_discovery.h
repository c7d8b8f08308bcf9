#pragma once

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

namespace printing {
class Printers;
struct Printer;
struct Queue;
} // namespace printing

namespace host {

/// One PrinterRecord map per installed printer, in the print system's order: "name",
/// "isDefault", "cupsName" (the record's own queue, even when another queue shares its
/// description), for a printer whose driver describes paper also "type", "paperWidth",
/// "paperHeight" (its default paper, millimetres), "paperSizes" and "customSizes", then "state",
/// "stateReasons", "accepting" and "stateMessage". Never fails; the list is empty when no printer is
/// installed or the scheduler cannot be asked, which `reachable` (if given) tells apart. One IPP request when
/// no queue changed since the last listing; no child process.
[[nodiscard]] QCborArray listPrinters(printing::Printers& printers, bool* reachable = nullptr);

/// The record of one printer (opened), as listPrinters() gives it.
[[nodiscard]] QCborMap printerRecord(const printing::Printer& printer, bool isDefault);

/// PaperSizeRecord maps ("name", "width", "height" in millimetres: standard dimensions for a
/// standard size, else the driver's rounded to 0.01 mm; "label", the driver's text for it) of
/// the queue's driver, in its order; empty for a queue without a driver.
[[nodiscard]] QCborArray paperSizeRecords(const printing::Queue& queue);

/// The driver's custom size range ({"minWidth", "maxWidth", "minHeight", "maxHeight"} in
/// millimetres), or null when it takes no custom sizes.
[[nodiscard]] QCborValue customSizesRecord(const printing::Queue& queue);

} // namespace host
