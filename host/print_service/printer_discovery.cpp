#include "printer_discovery.h"

#include "printing/driver_description.h"
#include "printing/printers.h"

#include <QCborMap>

namespace host {

namespace {

QCborMap paperRecord(const printing::DriverPaper& paper) {
    QCborMap record;
    record.insert(QStringLiteral("name"), paper.name);
    record.insert(QStringLiteral("width"), printing::pointsToMillimetres(paper.sizePoints.width()));
    record.insert(QStringLiteral("height"), printing::pointsToMillimetres(paper.sizePoints.height()));
    return record;
}

} // namespace

QCborArray paperSizeRecords(const printing::Queue& queue) {
    QCborArray records;
    if (queue.driver) {
        for (const printing::DriverPaper& paper : queue.driver->papers) {
            records.append(paperRecord(paper));
        }
    }
    return records;
}

QCborMap printerRecord(const printing::Printer& printer, bool isDefault) {
    QCborMap record;
    record.insert(QStringLiteral("name"), printer.name);
    record.insert(QStringLiteral("isDefault"), isDefault);
    // The queue this record stands for, as the print system names it: two queues that share
    // a description are two records with two names, and no lookup by description is needed.
    record.insert(QStringLiteral("cupsName"), printer.queueName);
    if (printer.opens) {
        record.insert(QStringLiteral("type"), printer.type);
        record.insert(QStringLiteral("paperWidth"), printing::pointsToMillimetres(printer.paperSize.width()));
        record.insert(QStringLiteral("paperHeight"),
                      printing::pointsToMillimetres(printer.paperSize.height()));
        record.insert(QStringLiteral("paperSizes"), paperSizeRecords(printer.queue));
    }
    const printing::Queue& queue = printer.queue;
    record.insert(QStringLiteral("state"), queue.stateName());
    QCborArray reasons;
    for (const QString& reason : queue.stateReasons) {
        reasons.append(reason);
    }
    record.insert(QStringLiteral("stateReasons"), reasons);
    record.insert(QStringLiteral("accepting"), queue.accepting);
    record.insert(QStringLiteral("stateMessage"), queue.stateMessage.isEmpty()
                                                      ? QCborValue(QCborValue::Null)
                                                      : QCborValue(queue.stateMessage));
    return record;
}

QCborArray listPrinters(printing::Printers& printers, bool* reachable) {
    const printing::PrinterListing listing = printers.list(true);
    if (reachable != nullptr) {
        *reachable = listing.error.isEmpty();
    }
    if (!listing.error.isEmpty()) {
        return {};
    }
    const QString current = printers.currentName();
    QCborArray records;
    for (const printing::Printer& printer : listing.printers) {
        records.append(printerRecord(printer, printing::sameName(printer.name, current)));
    }
    return records;
}

} // namespace host
