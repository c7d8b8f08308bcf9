#include "printer_discovery.h"

#include "cups_name_mapping.h"
#include "paper_sizes.h"
#include "printing/printers.h"

#include <QCborMap>

#include <deque>
#include <iterator>
#include <utility>

namespace host {

namespace {

// How many lpoptions runs a listing keeps in flight at once. They mostly wait for the scheduler,
// so a few at a time cut the listing's time without flooding the machine.
constexpr qsizetype kParallelQueries = 6;

} // namespace

QCborArray listPrinters() {
    // lpstat runs while the print system is asked for its printers.
    CupsToolProcess lpstat = startCupsNameMapping();
    const QList<printing::Printer> printers = printing::printers();
    const QString current = printing::currentPrinterName();
    const CupsNameMapping mapping = finishCupsNameMapping(lpstat);

    // Each printer's paper-size query starts as soon as the printer has opened and runs while the
    // next ones open; at most kParallelQueries are in flight, collected in listing order.
    QList<QCborMap> records;
    std::deque<std::pair<qsizetype, CupsToolProcess>> queries;
    const auto collectOldest = [&records, &queries] {
        auto& [index, lpoptions] = queries.front();
        QCborMap& record = records[index];
        record.insert(QStringLiteral("paperSizes"), finishPaperSizeQuery(lpoptions, record.value(QStringLiteral("name")).toString()));
        queries.pop_front();
    };
    for (const printing::Printer& listed : printers) {
        QCborMap record;
        record.insert(QStringLiteral("name"), listed.name);
        record.insert(QStringLiteral("isDefault"), printing::sameName(listed.name, current));
        const QString cupsName = cupsNameFor(listed.name, mapping);
        record.insert(QStringLiteral("cupsName"), cupsName);
        const std::optional<printing::Printer> printer = printing::printerWithName(printers, listed.name);
        if (printer) {
            record.insert(QStringLiteral("type"), printer->type);
            record.insert(QStringLiteral("paperWidth"), printer->paperSize.width() * 25.4 / 72);
            record.insert(QStringLiteral("paperHeight"), printer->paperSize.height() * 25.4 / 72);
        }
        records.append(record);
        if (printer) {
            if (std::ssize(queries) == kParallelQueries) {
                collectOldest();
            }
            queries.emplace_back(records.size() - 1, startPaperSizeQuery(cupsName));
        }
    }
    while (!queries.empty()) {
        collectOldest();
    }

    QCborArray result;
    for (const QCborMap& record : records) {
        result.append(record);
    }
    return result;
}

} // namespace host
