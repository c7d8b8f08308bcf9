#pragma once

#include <QCborArray>

namespace host {

/// One PrinterRecord map per installed printer, in the print system's order: "name",
/// "isDefault", "cupsName", and for a printer that opens by its display name also "type",
/// "paperWidth", "paperHeight" (millimetres) and "paperSizes". Never fails; the list is empty
/// when no printer is installed. Runs lpstat once and lpoptions once per printer that opens.
[[nodiscard]] QCborArray listPrinters();

} // namespace host
