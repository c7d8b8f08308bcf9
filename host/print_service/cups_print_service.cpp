#include "cups_print_service.h"

#include "batch_printing.h"
#include "default_printer.h"
#include "document_printing.h"
#include "image_printing.h"
#include "job_tracking.h"
#include "paper_sizes.h"
#include "print_service_thread.h"
#include "printer_discovery.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>

#include <QCoroSignal>

#include <memory>

namespace host {

using printing::Error;
using printing::ErrorCode;
using printing::JobRecord;
using printing::PrintReceipt;
using printing::Result;

namespace {

// Prints prepared and handed over at once; each document being prepared has a worker process of
// its own.
constexpr int kPrintThreads = 4;

void setUpLane(QThreadPool& lane, int threads, const QString& name) {
    lane.setMaxThreadCount(threads);
    // Kept: each thread holds its scheduler connection for the next call.
    lane.setExpiryTimeout(-1);
    lane.setObjectName(name);
}

template <typename T> QCoro::Task<> finished(QFuture<T> future) {
    if (future.isFinished()) {
        co_return;
    }
    // The watcher reports a future that finished meanwhile as soon as it is set.
    QFutureWatcher<T> watcher;
    watcher.setFuture(future);
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);
}

} // namespace

CupsPrintService::Options CupsPrintService::optionsFrom(const runtime::Settings& settings) {
    Options options;
    // Documents from outside are prepared in workers under the limits of the settings.
    options.workers.limits.addressSpaceBytes = settings.workerMemoryBytes;
    options.workers.limits.cpuSeconds = settings.workerCpuSeconds;
    options.workers.limits.maxPages = settings.maxDocumentPages;
    options.callWaitLimit = std::chrono::milliseconds(settings.callWaitTimeoutMs);
    options.schedulerTimeout = std::chrono::milliseconds(settings.cupsTimeoutMs);
    return options;
}

CupsPrintService::CupsPrintService(Options options, JobStore& jobs, QObject* parent)
    : printing::PrintService(parent)
    , m_admission(options.callWaitLimit)
    , m_jobs(jobs)
    , m_workers(options.workers)
    , m_printers(options.schedulerTimeout)
    , m_eventDemand(options.eventDemand) {
    setUpLane(m_prints, kPrintThreads, QStringLiteral("print-service-prints"));
    setUpLane(m_jobLane, 1, QStringLiteral("print-service-jobs"));
    setUpLane(m_listings, 1, QStringLiteral("print-service-listings"));
    // Events are handed to this object's thread; once it is gone, a queued one is dropped.
    const QPointer<CupsPrintService> self(this);
    const EventForwarder::Post post = [self](const printing::PrintEvent& event) {
        if (self) {
            QMetaObject::invokeMethod(
                self.data(), [self, event] { Q_EMIT self->printEvent(event); }, Qt::QueuedConnection);
        }
    };
    if (options.followEvents) {
        m_events = new PrintServiceThread(this);
        startPrintEvents(post, m_jobs, m_eventDemand, m_events, options.events);
    }
    // The jobs of an earlier run: read once, their states posted like any event, then followed by
    // the subscription. First on the job thread, so that a read waits for it.
    m_jobLane.start([context = &m_context, post] { recoverJobs(*context, post); });
}

CupsPrintService::~CupsPrintService() {
    delete m_events; // its forwarder reads the jobs, and posts to this object
    m_prints.clear();
    m_prints.waitForDone();
    m_jobLane.waitForDone();
    m_listings.waitForDone();
}

template <typename T>
QCoro::Task<Result<T>> CupsPrintService::run(QThreadPool& lane, Call call, std::function<Result<T>()> work) {
    const Clock::time_point arrival = Clock::now();
    // A call dropped before it started (the service going) leaves its promise unfinished, which
    // cancels it: the caller is then told the agent is stopping.
    auto promise = std::make_shared<QPromise<Result<T>>>();
    QFuture<Result<T>> future = promise->future();
    promise->start();
    lane.start([admission = &m_admission, promise, arrival, call, work = std::move(work)] {
        if (std::optional<Error> refusal =
                admission->refusal(arrival, call == Call::Print, call != Call::Local)) {
            promise->addResult(Result<T>(std::move(*refusal)));
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    promise.reset();
    co_await finished(future);
    if (future.resultCount() == 0) {
        co_return Error{ErrorCode::ShuttingDown, QStringLiteral("The agent is shutting down")};
    }
    co_return future.result();
}

QCoro::Task<Result<QCborArray>> CupsPrintService::printers() {
    return run<QCborArray>(m_listings, Call::Scheduler, [context = &m_context]() -> Result<QCborArray> {
        bool reachable = false;
        QCborArray list = listPrinters(context->printers, &reachable);
        // An empty list is an answer only when the scheduler gave it.
        if (!reachable) {
            return context->admission.schedulerUnavailable();
        }
        return list;
    });
}

QCoro::Task<Result<QCborArray>> CupsPrintService::paperSizes(QString printerName) {
    return run<QCborArray>(m_listings, Call::Scheduler,
                           [context = &m_context, printerName]() -> Result<QCborArray> {
                               bool reachable = false;
                               QCborArray sizes = queryPaperSizes(context->printers, printerName, &reachable);
                               if (!reachable) {
                                   return context->admission.schedulerUnavailable();
                               }
                               return sizes;
                           });
}

QCoro::Task<Result<bool>> CupsPrintService::setDefaultPrinter(QString printerName) {
    return run<bool>(m_prints, Call::Scheduler, [context = &m_context, printerName] {
        return host::setDefaultPrinter(printerName, *context);
    });
}

template <typename Job> QCoro::Task<Result<PrintReceipt>> CupsPrintService::submit(Job job) {
    // Cut before anything keeps or echoes it: the job list, the store and every answer hold
    // the name as the scheduler will.
    job.jobName = printing::boundedJobName(job.jobName);
    if (std::optional<Error> invalid = job.validate()) {
        co_return std::move(*invalid);
    }
    const QPointer<CupsPrintService> self(this);
    std::function<Result<PrintReceipt>()> work = [context = &m_context, job = std::move(job)]() mutable {
        if constexpr (std::is_same_v<Job, printing::ImageJob>) {
            return printImage(std::move(job), *context);
        } else if constexpr (std::is_same_v<Job, printing::PdfJob>) {
            return printPdf(std::move(job), *context);
        } else if constexpr (std::is_same_v<Job, printing::TextJob>) {
            return printText(std::move(job), *context);
        } else if constexpr (std::is_same_v<Job, printing::BatchJob>) {
            return printBatch(std::move(job), *context);
        } else {
            return printBytes(std::move(job), *context);
        }
    };
    Result<PrintReceipt> result = co_await run<PrintReceipt>(m_prints, Call::Print, std::move(work));
    if (result.ok() && self) {
        if (self->m_eventDemand != nullptr) {
            self->m_eventDemand->wake(); // an unfinished job: its events are followed from now on
        }
        Q_EMIT self->jobsChanged();
    }
    co_return result;
}

QCoro::Task<Result<PrintReceipt>> CupsPrintService::print(printing::ImageJob job) {
    return submit(std::move(job));
}

QCoro::Task<Result<PrintReceipt>> CupsPrintService::print(printing::PdfJob job) {
    return submit(std::move(job));
}

QCoro::Task<Result<PrintReceipt>> CupsPrintService::print(printing::BytesJob job) {
    return submit(std::move(job));
}

QCoro::Task<Result<PrintReceipt>> CupsPrintService::print(printing::TextJob job) {
    return submit(std::move(job));
}

QCoro::Task<Result<PrintReceipt>> CupsPrintService::print(printing::BatchJob job) {
    return submit(std::move(job));
}

QCoro::Task<Result<JobRecord>> CupsPrintService::job(qint64 id) {
    return run<JobRecord>(m_jobLane, Call::Scheduler,
                          [context = &m_context, id] { return jobState(id, *context); });
}

QCoro::Task<Result<JobRecord>> CupsPrintService::cancel(qint64 id) {
    const QPointer<CupsPrintService> self(this);
    Result<JobRecord> result = co_await run<JobRecord>(
        m_jobLane, Call::Scheduler, [context = &m_context, id] { return cancelJob(id, *context); });
    if (result.ok() && self) {
        Q_EMIT self->jobsChanged();
    }
    co_return result;
}

QCoro::Task<Result<QList<JobRecord>>> CupsPrintService::recentJobs(qint64 limit) {
    printing::JobQuery query;
    query.limit = int(qBound<qint64>(0, limit, qint64{printing::JobQuery::kMaxLimit}));
    return jobs(query);
}

QCoro::Task<Result<QList<JobRecord>>> CupsPrintService::jobs(printing::JobQuery query) {
    // Answers without the scheduler when it must: unfinished jobs then keep their last known state.
    return run<QList<JobRecord>>(m_jobLane, Call::Local,
                                 [context = &m_context, query] { return listJobs(query, *context); });
}

} // namespace host
