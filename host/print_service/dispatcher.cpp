/*
 * Routes a call on the printing channel to its handler by method name and passes along the result
 * object the answer goes to. The handlers sit in one table, built on the first call and shared by
 * all later ones. Those wrapped in typed() decode their argument first and run their body only
 * when it was accepted; the job queries read theirs directly. Listings report separately whether
 * the scheduler was reached, so that an empty list and a silent scheduler get different answers.
 */
#include "dispatcher.h"

#include "call_admission.h"
#include "document_printing.h"
#include "image_printing.h"
#include "job_tracking.h"
#include "paper_sizes.h"
#include "printer_discovery.h"
#include "printing/default_destination.h"
#include "printing/print_jobs.h"
#include "printing/printers.h"
#include "printing_channel.h"

#include <QCborValue>
#include <QHash>

#include <functional>

namespace host {

namespace {

using Handler = std::function<void(const runtime::MethodCall& call, const runtime::MethodResult& result)>;

// A handler that reads its argument as the contract says (printing/print_jobs.h) and answers
// the contract's error when the argument is refused; the body sees only good values.
template <typename Argument>
Handler typed(printing::Decoded<Argument> (*decode)(const QCborValue&),
              std::function<void(Argument, const runtime::MethodResult&)> body) {
    // Both decode and body are captured by value, because the returned handler outlives this call:
    // it stays in the static table.
    return [decode, body = std::move(body)](const runtime::MethodCall& call,
                                            const runtime::MethodResult& result) {
        printing::Decoded<Argument> decoded = decode(call.arguments);
        // A refused argument is answered here with the decoder's own code and message, and the
        // body never runs.
        if (decoded.error) {
            result.error(decoded.error->code, decoded.error->message);
            return;
        }
        // Moved because the body takes its argument by value and a job can carry a whole
        // document's bytes.
        body(std::move(decoded.job), result);
    };
}

// An empty list is an answer only when the scheduler gave it: otherwise there was nobody to ask.
void answerListing(const QCborArray& list, bool reachable, const runtime::MethodResult& result) {
    // With reachable true, an empty list is answered as a success holding []; with reachable
    // false, the list is ignored whatever it holds.
    if (!reachable) {
        answerSchedulerUnavailable(result);
        return;
    }
    result.success(list);
}

// The printing channel's methods and their handlers.
const QHash<QString, Handler>& handlers() {
    using namespace printing;
    using runtime::MethodCall;
    using runtime::MethodResult;
    // A function-local static is initialised once, even when threads make the first call together.
    // Every call returns the same table, so iterators from separate handlers() calls can be
    // compared.
    static const QHash<QString, Handler> table{
        {method::kPrinterList,
         [](const MethodCall&, const MethodResult& result) {
             // Starts as false, so the answer is a list only if listPrinters reports that it
             // reached the scheduler.
             bool reachable = false;
             const QCborArray list = listPrinters(&reachable);
             answerListing(list, reachable, result);
         }},
        {method::kSetDefaultPrinter, typed<PrinterQuery>(decodePrinterQuery,
                                                         [](PrinterQuery query, const MethodResult& result) {
                                                             setDefaultPrinter(query.printerName, result);
                                                         })},
        {method::kPaperSizes, typed<PrinterQuery>(decodePrinterQuery,
                                                  [](PrinterQuery query, const MethodResult& result) {
                                                      bool reachable = false;
                                                      const QCborArray sizes =
                                                          queryPaperSizes(query.printerName, &reachable);
                                                      answerListing(sizes, reachable, result);
                                                  })},
        {method::kPrinterStatus, typed<PrinterQuery>(decodePrinterQuery,
                                                     [](PrinterQuery query, const MethodResult& result) {
                                                         // A printer that isn't found is still a successful
                                                         // call: "offline" travels inside the map, not as a
                                                         // channel error.
                                                         result.success(printerStatus(query.printerName));
                                                     })},
        {method::kPrintImage, typed<ImageJob>(decodeImageJob, printImage)},
        {method::kPrintPdf, typed<PdfJob>(decodePdfJob, printPdf)},
        {method::kPrintBytes, typed<BytesJob>(decodeBytesJob, printBytes)},
        {method::kJobState,
         [](const MethodCall& call, const MethodResult& result) {
             // fromCbor gives the query itself rather than a Decoded, so there is no argument
             // error to answer at this point.
             answerJobState(JobQuery::fromCbor(call.arguments).jobId, result);
         }},
        {method::kCancelJob,
         [](const MethodCall& call, const MethodResult& result) {
             answerCancelJob(JobQuery::fromCbor(call.arguments).jobId, result);
         }},
        {method::kRecentJobs,
         [](const MethodCall& call, const MethodResult& result) {
             answerRecentJobs(RecentJobsQuery::fromCbor(call.arguments).limit, result);
         }},
    };
    return table;
}

} // namespace

QCborMap printerStatus(const QString& printerName) {
    QCborMap status;
    // The lookup alone decides: "online" means a printer was found under this name.
    if (printing::printerWithName(printerName)) {
        status.insert(QStringLiteral("status"), QStringLiteral("online"));
        status.insert(QStringLiteral("message"), QStringLiteral("Ready"));
    } else {
        status.insert(QStringLiteral("status"), QStringLiteral("offline"));
        status.insert(QStringLiteral("message"), QStringLiteral("Printer not found"));
    }
    return status;
}

QString resolveQueueName(const QString& printerName, const QList<printing::Printer>& printers) {
    // Display names are tried before queue names, and when two printers share one, the first in
    // the list wins.
    for (const printing::Printer& printer : printers) {
        if (printing::sameName(printer.name, printerName)) {
            return printer.queueName;
        }
    }
    // The name is now tried as a queue's, on a copy, because the unchanged name is still needed as
    // the last resort: "Office Laser" becomes "Office_Laser".
    QString underscored = printerName;
    underscored.replace(u' ', u'_');
    for (const printing::Printer& printer : printers) {
        if (printer.queueName == underscored) {
            return printer.queueName;
        }
    }
    // Ignoring case comes last: with queues "office_laser" and "Office_Laser", the name "Office
    // Laser" picks the second, though the first is listed earlier.
    for (const printing::Printer& printer : printers) {
        if (printer.queueName.compare(underscored, Qt::CaseInsensitive) == 0) {
            return printer.queueName;
        }
    }
    // Finding nothing is no error here; the name goes on unchanged, spaces included, and the
    // attempt to save it gives the outcome.
    return printerName;
}

void setDefaultPrinter(const QString& printerName, const runtime::MethodResult& result) {
    const printing::PrinterListing listing = printing::listPrinters(false);
    // Checked before the current printer is touched, so a failed listing leaves that choice as it
    // was.
    if (!listing.error.isEmpty()) {
        answerSchedulerUnavailable(result);
        return;
    }
    // The current printer follows the choice even when saving it below fails.
    if (const auto printer = printing::printerWithName(printerName)) {
        printing::setCurrentPrinter(*printer);
    }
    // Resolves against the listing fetched above, so the scheduler isn't asked for its printers
    // again just to find the queue.
    const printing::DefaultChange change =
        printing::setDefaultDestination(resolveQueueName(printerName, listing.printers));
    switch (change.outcome) {
    case printing::DefaultChange::Outcome::Done:
        result.success(true);
        return;
    // The scheduler can stop answering after the listing succeeded, so this is handled again; by
    // now the current printer may already have changed.
    case printing::DefaultChange::Outcome::Unavailable:
        answerSchedulerUnavailable(result);
        return;
    // Both outcomes leave the switch for the shared error below, where change.reason supplies the
    // detail.
    case printing::DefaultChange::Outcome::NoSuchQueue:
    case printing::DefaultChange::Outcome::Failed:
        break;
    }
    result.error(QStringLiteral("DEFAULT_NOT_SET"),
                 QStringLiteral("Failed to set system default printer: ") + change.reason);
}

void handlePrintingCall(const runtime::MethodCall& call, const runtime::MethodResult& result) {
    // constFind adds no entry for an unknown name, unlike operator[] on a mutable hash, and the
    // match is exact, case included.
    const auto handler = handlers().constFind(call.method);
    if (handler == handlers().cend()) {
        result.notImplemented();
        return;
    }
    (*handler)(call, result);
}

} // namespace host
