#include "printer_discovery.h"

#include "paper_sizes.h"
#include "printing/printers.h"

#include <QCborMap>

#include <cups/cups.h>

#include <deque>
#include <iterator>
#include <utility>

namespace host {

namespace {

// How many lpoptions runs a listing keeps in flight at once. They mostly wait for the scheduler,
// so a few at a time cut the listing's time without flooding the machine.
constexpr qsizetype kParallelQueries = 6;

// A scheduler on this machine or the loopback answers a connection at once; one that has not
// within this time is as good as absent for a listing.
constexpr int kSchedulerConnectMs = 2000;

} // namespace

QCborArray listPrinters() {
    const QList<printing::Printer> printers = printing::printers();
    const QString current = printing::currentPrinterName();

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
        // The queue this record stands for, as the print system names it: two queues that share
        // a description are two records with two names, and no lookup by description is needed.
        record.insert(QStringLiteral("cupsName"), listed.queueName);
        // Opened as itself, not looked up by its description, which a twin may share.
        printing::Printer printer = listed;
        const bool opens = printing::open(printer);
        if (opens) {
            record.insert(QStringLiteral("type"), printer.type);
            record.insert(QStringLiteral("paperWidth"), printer.paperSize.width() * 25.4 / 72);
            record.insert(QStringLiteral("paperHeight"), printer.paperSize.height() * 25.4 / 72);
        }
        records.append(record);
        if (opens) {
            if (std::ssize(queries) == kParallelQueries) {
                collectOldest();
            }
            queries.emplace_back(records.size() - 1, startPaperSizeQuery(listed.queueName));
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

bool schedulerReachable() {
    // libcups keeps its server settings per thread; this asks the same scheduler every other
    // call on this thread asks.
    http_t* connection = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                      kSchedulerConnectMs, nullptr);
    if (connection == nullptr) {
        return false;
    }
    httpClose(connection);
    return true;
}

} // namespace host
