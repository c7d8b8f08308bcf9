/*
 * Turns printers and their queues into the CBOR records the API answers with. listPrinters takes
 * one listing and builds a printerRecord for each printer in it, which nests the paper sizes and
 * the custom size range read from the queue's driver. Nothing is kept between calls, and a queue
 * without a driver still gives valid records.
 */
#include "printer_discovery.h"

#include "printing/driver_description.h"
#include "printing/printers.h"

#include <QCborMap>

namespace host {

namespace {

QCborMap paperRecord(const printing::DriverPaper& paper) {
    QCborMap record;
    record.insert(QStringLiteral("name"), paper.name);
    record.insert(QStringLiteral("width"), paper.sizeMm.width());
    record.insert(QStringLiteral("height"), paper.sizeMm.height());
    record.insert(QStringLiteral("label"), paper.label);
    return record;
}

} // namespace

// Null covers both a missing driver and a driver without a custom range, so a client can't tell
// the two apart from this value. Otherwise the limits are given in millimetres.
QCborValue customSizesRecord(const printing::Queue& queue) {
    if (!queue.driver || !queue.driver->custom) {
        return QCborValue(QCborValue::Null);
    }
    const printing::CustomPaperRange& range = *queue.driver->custom;
    QCborMap record;
    record.insert(QStringLiteral("minWidth"), range.minimumMm().width());
    record.insert(QStringLiteral("maxWidth"), range.maximumMm().width());
    record.insert(QStringLiteral("minHeight"), range.minimumMm().height());
    record.insert(QStringLiteral("maxHeight"), range.maximumMm().height());
    return record;
}

// Keeps the driver's order; without a driver the array is empty, not null.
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
    // For a printer that does not open these keys are left out altogether, not set to null, so a
    // reader has to test for their presence. The state keys further down are written either way.
    if (printer.opens) {
        record.insert(QStringLiteral("type"), printer.type);
        record.insert(QStringLiteral("paperWidth"), printer.paperSizeMm.width());
        record.insert(QStringLiteral("paperHeight"), printer.paperSizeMm.height());
        record.insert(QStringLiteral("paperSizes"), paperSizeRecords(printer.queue));
        record.insert(QStringLiteral("customSizes"), customSizesRecord(printer.queue));
    }
    const printing::Queue& queue = printer.queue;
    record.insert(QStringLiteral("state"), queue.stateName());
    QCborArray reasons;
    for (const QString& reason : queue.shownReasons()) {
        reasons.append(reason);
    }
    // Written even when there are no reasons, so the key is present with an empty array.
    record.insert(QStringLiteral("stateReasons"), reasons);
    record.insert(QStringLiteral("accepting"), queue.accepting);
    const QString message = queue.currentMessage();
    record.insert(QStringLiteral("stateMessage"),
                  message.isEmpty() ? QCborValue(QCborValue::Null) : QCborValue(message));
    // Three answers: true or false when the queue's state is known, null when it is not. The
    // condition tests whether a value exists, so a stored false is written as false.
    record.insert(QStringLiteral("reachable"),
                  queue.reachable ? QCborValue(*queue.reachable) : QCborValue(QCborValue::Null));
    return record;
}

QCborArray listPrinters(printing::Printers& printers, bool* reachable) {
    const printing::PrinterListing listing = printers.list(true);
    if (reachable != nullptr) {
        *reachable = listing.error.isEmpty();
    }
    // A failed listing gives no records at all, even if it carries some printers. The caller needs
    // `reachable` to tell this from a system without printers.
    if (!listing.error.isEmpty()) {
        return {};
    }
    // Read once before the loop, so that all records are compared with the same current printer.
    const QString current = printers.currentName();
    QCborArray records;
    for (const printing::Printer& printer : listing.printers) {
        records.append(printerRecord(printer, printing::sameName(printer.name, current)));
    }
    return records;
}

} // namespace host
