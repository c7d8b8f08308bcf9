#include "printer_discovery.h"

#include "cups_name_mapping.h"
#include "paper_sizes.h"
#include "printing/printers.h"

#include <QCborMap>

#include <algorithm>
#include <vector>

namespace host {

namespace {

// How many lpoptions runs a listing keeps in flight at once. They mostly wait for the scheduler,
// so a few at a time cut the listing's time without flooding the machine.
constexpr qsizetype kParallelQueries = 6;

} // namespace

QCborArray listPrinters() {
    // lpstat runs while the print system is asked for its printers; one look at the print system
    // serves both the names and the opening by name.
    CupsToolProcess lpstat = startCupsNameMapping();
    const QList<printing::Printer> printers = printing::printers();
    const QString current = printing::currentPrinterName();
    const CupsNameMapping mapping = finishCupsNameMapping(lpstat);

    QList<QCborMap> records;
    QList<qsizetype> opened; // indexes of the records that get paper sizes
    for (const printing::Printer& listed : printers) {
        QCborMap record;
        record.insert(QStringLiteral("name"), listed.name);
        record.insert(QStringLiteral("isDefault"), printing::sameName(listed.name, current));
        record.insert(QStringLiteral("cupsName"), cupsNameFor(listed.name, mapping));
        if (const auto printer = printing::printerWithName(printers, listed.name)) {
            record.insert(QStringLiteral("type"), printer->type);
            record.insert(QStringLiteral("paperWidth"), printer->paperSize.width() * 25.4 / 72);
            record.insert(QStringLiteral("paperHeight"), printer->paperSize.height() * 25.4 / 72);
            opened.append(records.size());
        }
        records.append(record);
    }

    // The paper-size queries of a batch run side by side and are collected in listing order.
    for (qsizetype first = 0; first < opened.size(); first += kParallelQueries) {
        const qsizetype last = std::min(first + kParallelQueries, opened.size());
        std::vector<CupsToolProcess> queries;
        queries.reserve(static_cast<size_t>(last - first));
        for (qsizetype i = first; i < last; ++i) {
            queries.push_back(startPaperSizeQuery(records[opened[i]].value(QStringLiteral("cupsName")).toString()));
        }
        for (qsizetype i = first; i < last; ++i) {
            QCborMap& record = records[opened[i]];
            record.insert(QStringLiteral("paperSizes"),
                          finishPaperSizeQuery(queries[static_cast<size_t>(i - first)], record.value(QStringLiteral("name")).toString()));
        }
    }

    QCborArray result;
    for (const QCborMap& record : records) {
        result.append(record);
    }
    return result;
}

} // namespace host
