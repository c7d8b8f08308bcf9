#include "printing_channel.h"

#include "call_admission.h"
#include "dispatcher.h"
#include "document_worker/worker_pool.h"
#include "event_forwarder.h"
#include "print_service_thread.h"
#include "runtime/method_channel.h"

#include <QPointer>
#include <QThreadPool>

namespace host {

namespace {

// Prints prepared and handed over at once; each document being prepared has a worker process of
// its own.
constexpr int kPrintThreads = 4;

} // namespace

void installPrintingChannel(runtime::BinaryMessenger* messenger, const runtime::Settings& settings,
                            QObject* owner) {
    // Documents from outside are prepared in workers under the limits of the settings; the first
    // ones start now, so the first print finds them waiting.
    documentworker::WorkerPool::Options workers;
    workers.limits.addressSpaceBytes = settings.workerMemoryBytes;
    workers.limits.cpuSeconds = settings.workerCpuSeconds;
    workers.limits.maxPages = settings.maxDocumentPages;
    documentworker::setDocumentWorkers(workers);
    // The threads belong to `owner`: they are joined when it goes, after the current calls.
    servePrintingChannel(messenger, owner);
    startPrintEvents(messenger, owner);
}

void servePrintingChannel(runtime::BinaryMessenger* messenger, QObject* owner) {
    // Children go in the order they were made: the router first, so that once it is joined nothing
    // hands work on, and the lanes then finish what they hold.
    auto* router = new PrintServiceThread(owner);
    // Prints run side by side, a few at a time, so a slow document delays only itself; job reads
    // and cancels, and listings, each have a thread of their own, so that neither waits behind a
    // print, nor a print behind them.
    auto* prints = new QThreadPool(owner);
    prints->setMaxThreadCount(kPrintThreads);
    prints->setObjectName(QStringLiteral("print-service-prints"));
    // Prints not started when the service goes are dropped (their callers are gone with it), not
    // printed while the pool is joined.
    QObject::connect(
        owner, &QObject::destroyed, prints, [prints] { prints->clear(); }, Qt::DirectConnection);
    auto* jobs = new PrintServiceThread(owner);
    auto* listings = new PrintServiceThread(owner);
    const auto laneFor = [jobs = jobs->context(),
                          listings = listings->context()](const QString& method) -> QObject* {
        if (method == printing::method::kPrinterList || method == printing::method::kPaperSizes ||
            method == printing::method::kPrinterStatus) {
            return listings;
        }
        if (method == printing::method::kJobState || method == printing::method::kCancelJob ||
            method == printing::method::kRecentJobs) {
            return jobs;
        }
        return nullptr;
    };
    runtime::MethodChannel(messenger, QString(printing::kPrintingChannel))
        .setMethodCallHandler(
            [laneFor, prints = QPointer<QThreadPool>(prints)](const runtime::MethodCall& call,
                                                              const runtime::MethodResult& result) {
                // The router only notes the arrival and passes the call on, so the time is the
                // time the call was made, not the time its lane got to it.
                const Clock::time_point arrival = Clock::now();
                auto run = [call, result, arrival] { runAdmitted(call, result, arrival); };
                if (QObject* lane = laneFor(call.method)) {
                    QMetaObject::invokeMethod(lane, std::move(run), Qt::QueuedConnection);
                } else if (prints) {
                    prints->start(std::move(run));
                }
            },
            router->context());
}

void runAdmitted(const runtime::MethodCall& call, const runtime::MethodResult& result,
                 Clock::time_point arrival) {
    const bool isPrint = call.method == printing::method::kPrintImage ||
                         call.method == printing::method::kPrintPdf ||
                         call.method == printing::method::kPrintBytes;
    if (isPrint && handingOverStopped()) {
        answerShuttingDown(result);
        return;
    }
    // The recent jobs list answers without the scheduler when it must; everything else needs it.
    if (call.method != printing::method::kRecentJobs && schedulerFoundAwaySince(arrival)) {
        answerSchedulerUnavailable(result);
        return;
    }
    if (Clock::now() - arrival > callWaitLimit()) {
        answerWaitedTooLong(result);
        return;
    }
    handlePrintingCall(call, result);
}

} // namespace host
