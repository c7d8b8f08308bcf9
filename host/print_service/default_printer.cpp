/*
 * Finds the scheduler queue behind a printer's display name and makes it the user's default. The
 * printers are listed first, and a failed listing ends the call before anything changes. The
 * current printer then moves, and the name is resolved against that same listing and saved. Once
 * the listing succeeded, the save alone decides between true and an error.
 */
#include "default_printer.h"

#include "printing/default_destination.h"

namespace host {

QString resolveQueueName(const QString& printerName, const QList<printing::Printer>& printers) {
    for (const printing::Printer& printer : printers) {
        if (printing::sameName(printer.name, printerName)) {
            return printer.queueName;
        }
    }
    // No display name matched, so the name is tried as a queue's: "Front Desk" is looked for as
    // "Front_Desk".
    QString underscored = printerName;
    underscored.replace(u' ', u'_');
    for (const printing::Printer& printer : printers) {
        if (printer.queueName == underscored) {
            return printer.queueName;
        }
    }
    // A separate pass, so that an exact queue name later in the list beats an earlier one
    // differing only in case.
    for (const printing::Printer& printer : printers) {
        if (printer.queueName.compare(underscored, Qt::CaseInsensitive) == 0) {
            return printer.queueName;
        }
    }
    return printerName;
}

printing::Result<bool> setDefaultPrinter(const QString& printerName, PrintContext& context) {
    const printing::PrinterListing listing = context.printers.list(false);
    if (!listing.error.isEmpty()) {
        return context.admission.schedulerUnavailable();
    }
    // The current printer follows the choice even when saving it below fails.
    if (const auto printer = context.printers.withName(printerName)) {
        context.printers.setCurrent(*printer);
    }
    const printing::DefaultChange change = printing::setDefaultDestination(
        resolveQueueName(printerName, listing.printers), context.printers.timeout());
    switch (change.outcome) {
    case printing::DefaultChange::Outcome::Done:
        return true;
    case printing::DefaultChange::Outcome::Unavailable:
        return context.admission.schedulerUnavailable();
    case printing::DefaultChange::Outcome::NoSuchQueue:
    case printing::DefaultChange::Outcome::Failed:
        break;
    }
    return printing::Error{printing::ErrorCode::DefaultNotSet,
                           QStringLiteral("Failed to set system default printer: ") + change.reason};
}

} // namespace host
