#pragma once

#include <QCborArray>

namespace host {

/// One PrinterRecord map per installed printer, in the print system's order: "name",
/// "isDefault", "cupsName" (the record's own queue, even when another queue shares its
/// description), and for a printer that opens (has a driver) also "type", "paperWidth",
/// "paperHeight" (millimetres) and "paperSizes". Never fails; the list is empty when no printer
/// is installed or the scheduler cannot be asked. Runs lpoptions once per printer that opens.
[[nodiscard]] QCborArray listPrinters();

/// True when the CUPS scheduler accepts a connection (within a short time limit). Tells "no
/// printers" apart from "nobody to ask" after an empty answer.
[[nodiscard]] bool schedulerReachable();

} // namespace host
