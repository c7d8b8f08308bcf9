#include "printer_discovery.h"

#include "cups_name_mapping.h"
#include "paper_sizes.h"
#include "printing/printers.h"

#include <QCborMap>

namespace host {

QCborArray listPrinters() {
    // One look at the print system serves both the names and the opening by name.
    const QList<printing::Printer> printers = printing::printers();
    const QString current = printing::currentPrinterName();
    const CupsNameMapping mapping = getCupsNameMapping();

    QCborArray records;
    for (const printing::Printer& listed : printers) {
        QCborMap record;
        record.insert(QStringLiteral("name"), listed.name);
        record.insert(QStringLiteral("isDefault"), printing::sameName(listed.name, current));
        record.insert(QStringLiteral("cupsName"), cupsNameFor(listed.name, mapping));
        if (const auto printer = printing::printerWithName(printers, listed.name)) {
            record.insert(QStringLiteral("type"), printer->type);
            record.insert(QStringLiteral("paperWidth"), printer->paperSize.width() * 25.4 / 72);
            record.insert(QStringLiteral("paperHeight"), printer->paperSize.height() * 25.4 / 72);
            record.insert(QStringLiteral("paperSizes"), queryPaperSizes(listed.name, mapping));
        }
        records.append(record);
    }
    return records;
}

} // namespace host
