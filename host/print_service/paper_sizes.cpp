/*
 * Answers a paper-size query for one printer by two routes. queryPaperSizes first tries
 * sizesOfListedQueue, which asks the scheduler about a single queue already known from a listing.
 * No value from it means the question is still open, and the full listing decides; an array, even
 * an empty one, is final. Both routes need the driver loaded before paperSizeRecords turns the
 * queue into records.
 */
#include "paper_sizes.h"

#include "printer_discovery.h"
#include "printing/cups_connection.h"
#include "printing/printers.h"
#include "printing/queue_model.h"
#include "printing/scheduler_connection.h"

#include <optional>

namespace host {

namespace {

void setReachable(bool* reachable, bool value) {
    if (reachable != nullptr) {
        *reachable = value;
    }
}

// A printer the last listing named is asked for alone (one small request) instead of listing
// every queue again: with hundreds of queues that listing is most of the time. Nothing when the
// full listing must decide (never listed, gone, or renamed since).
std::optional<QCborArray> sizesOfListedQueue(printing::Printers& printers, const QString& printerName,
                                             bool* reachable) {
    printing::QueueModel& model = printers.queues();
    const QString queueName = model.listedQueueFor(printerName);
    if (queueName.isEmpty()) {
        return std::nullopt;
    }
    QString error;
    const printing::SchedulerConnection http =
        printing::connectToScheduler(static_cast<int>(printers.timeout().count()), &error);
    // An empty array, not nullopt: falling through would make the full listing try the same
    // scheduler again.
    if (!http) {
        setReachable(reachable, false);
        return QCborArray();
    }
    std::optional<printing::Queue> queue = model.queue(http.get(), queueName, &error);
    if (!queue) {
        // The error text tells a failed request from a queue that is gone; only the latter goes on
        // to the full listing.
        if (!error.isEmpty()) {
            setReachable(reachable, false);
            return QCborArray();
        }
        return std::nullopt;
    }
    QString underscored = printerName;
    underscored.replace(u' ', u'_');
    // The same three spellings the full listing accepts, so "Front Desk" still fits a queue named
    // Front_Desk. If none fits, the name may now belong to another queue.
    if (!printing::sameName(queue->displayName(), printerName) && queue->name != printerName &&
        queue->name != underscored) {
        return std::nullopt;
    }
    if (!model.loadDriver(http.get(), *queue)) {
        setReachable(reachable, false);
        return QCborArray();
    }
    setReachable(reachable, true);
    return paperSizeRecords(*queue);
}

} // namespace

QCborArray queryPaperSizes(printing::Printers& printers, const QString& printerName, bool* reachable) {
    if (std::optional<QCborArray> sizes = sizesOfListedQueue(printers, printerName, reachable)) {
        return *sizes;
    }
    const printing::PrinterListing listing = printers.list(false);
    if (reachable != nullptr) {
        *reachable = listing.error.isEmpty();
    }
    const QList<printing::Printer>& listed = listing.printers;
    QString underscored = printerName;
    underscored.replace(u' ', u'_');
    const auto find = [&](const auto& matches) -> const printing::Printer* {
        for (const printing::Printer& printer : listed) {
            if (matches(printer)) {
                return &printer;
            }
        }
        return nullptr;
    };
    // Three separate passes give the order of precedence: a display name anywhere in the list
    // beats a queue name that stands earlier in it.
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
    // The listing is const, so open() gets a copy, and the sizes are read from that copy
    // afterwards.
    printing::Printer printer = *found;
    printers.open(printer);
    return paperSizeRecords(printer.queue);
}

} // namespace host
