#pragma once

#include "call_admission.h"
#include "document_worker/worker_pool.h"
#include "event_forwarder.h"
#include "print_context.h"
#include "print_service/print_service.h"
#include "runtime/settings.h"

#include <QThreadPool>

#include <chrono>
#include <functional>

namespace host {

class PrintServiceThread;

/// The print service over CUPS. Prints run side by side on a few threads of their own, so a slow
/// document delays only itself; job reads and cancels have one thread, listings another, so that
/// neither waits behind a print, nor a print behind them. Each call is checked against the
/// service's admission before its work starts and resumes its caller with exactly one result.
class CupsPrintService final : public printing::PrintService {
    Q_OBJECT
public:
    struct Options {
        documentworker::WorkerPool::Options workers;
        std::chrono::milliseconds callWaitLimit{30000};
        /// Connecting to the scheduler and each exchange with it.
        std::chrono::milliseconds schedulerTimeout = printing::kDefaultSchedulerTimeout;
        /// Follow the scheduler's notifications (off in tests that need no events).
        bool followEvents = true;
        EventForwarder::Options events;
        /// Who needs the events besides this service's unfinished jobs; null: followed always.
        /// Must outlive the service.
        printing::EventDemand* eventDemand = nullptr;
    };

    /// The options the settings ask for: the workers' limits, the call deadline and the
    /// scheduler's.
    [[nodiscard]] static Options optionsFrom(const runtime::Settings& settings);

    /// `jobs` is the agent's store of the jobs it submitted; it must outlive the service. Its
    /// unfinished jobs are read from the print system once, on the job thread, and followed.
    CupsPrintService(Options options, JobStore& jobs, QObject* parent = nullptr);
    /// Drops the prints that have not started (their callers are answered "The agent is shutting
    /// down"), then waits for the calls under way.
    ~CupsPrintService() override;
    CupsPrintService(const CupsPrintService&) = delete;
    CupsPrintService& operator=(const CupsPrintService&) = delete;

    [[nodiscard]] QCoro::Task<printing::Result<QCborArray>> printers() override;
    [[nodiscard]] QCoro::Task<printing::Result<QCborArray>> paperSizes(QString printerName) override;
    [[nodiscard]] QCoro::Task<printing::Result<bool>> setDefaultPrinter(QString printerName) override;
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>>
    print(printing::ImageJob job) override;
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>> print(printing::PdfJob job) override;
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>>
    print(printing::BytesJob job) override;
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>> print(printing::TextJob job) override;
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>>
    print(printing::BatchJob job) override;
    [[nodiscard]] QCoro::Task<printing::Result<printing::JobRecord>> job(qint64 id) override;
    [[nodiscard]] QCoro::Task<printing::Result<printing::JobRecord>> cancel(qint64 id) override;
    [[nodiscard]] QCoro::Task<printing::Result<QList<printing::JobRecord>>> recentJobs(qint64 limit) override;
    [[nodiscard]] QCoro::Task<printing::Result<QList<printing::JobRecord>>>
    jobs(printing::JobQuery query) override;

    /// From now on no print is handed to CUPS (the agent is stopping): prints that have not
    /// reached the scheduler are answered "The agent is shutting down" instead.
    void stopHandingOver() { m_admission.stopHandingOver(); }
    /// The printers as this service sees them: its current printer, its driver cache.
    [[nodiscard]] printing::Printers& printerView() { return m_printers; }

private:
    enum class Call { Print, Scheduler, Local };
    template <typename T>
    QCoro::Task<printing::Result<T>> run(QThreadPool& lane, Call call,
                                         std::function<printing::Result<T>()> work);
    template <typename Job> QCoro::Task<printing::Result<printing::PrintReceipt>> submit(Job job);

    CallAdmission m_admission;
    JobStore& m_jobs;
    documentworker::WorkerPool m_workers;
    printing::Printers m_printers;
    PrintContext m_context{m_admission, m_jobs, m_workers, m_printers};
    // After the parts above: joined before any of them goes.
    QThreadPool m_prints;
    QThreadPool m_jobLane;
    QThreadPool m_listings;
    PrintServiceThread* m_events = nullptr;
    printing::EventDemand* m_eventDemand = nullptr;
};

} // namespace host
