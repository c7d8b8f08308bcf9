#include "paper_sizes.h"

#include "printer_discovery.h"
#include "printing/printers.h"

namespace host {

QCborArray queryPaperSizes(const QString& printerName, bool* reachable) {
    const printing::PrinterListing listing = printing::listPrinters(false);
    if (reachable != nullptr) {
        *reachable = listing.error.isEmpty();
    }
    const QList<printing::Printer>& printers = listing.printers;
    QString underscored = printerName;
    underscored.replace(u' ', u'_');
    const auto find = [&](const auto& matches) -> const printing::Printer* {
        for (const printing::Printer& printer : printers) {
            if (matches(printer)) {
                return &printer;
            }
        }
        return nullptr;
    };
    const printing::Printer* found =
        find([&](const printing::Printer& p) { return printing::sameName(p.name, printerName); });
    if (found == nullptr) {
        found = find([&](const printing::Printer& p) { return p.queueName == printerName; });
    }
    if (found == nullptr) {
        found = find([&](const printing::Printer& p) { return p.queueName == underscored; });
    }
    if (found == nullptr) {
        return {};
    }
    printing::Printer printer = *found;
    printing::open(printer);
    return paperSizeRecords(printer.queue);
}

} // namespace host
