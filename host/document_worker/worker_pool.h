#pragma once

#include "shared_memory.h"
#include "worker_job.h"

#include <QSizeF>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace documentworker {

/// A prepared document, or why there is none.
struct PreparedDocument {
    SharedMemory pdf; ///< sealed, read-only; empty on failure
    int pages = 0;
    QSizeF firstPageSize; ///< points, as a viewer shows the first page
    Failure failure = Failure::None;
    QString message;         ///< for a failure: the sentence the caller gets
    qint64 workerPeakKb = 0; ///< the worker's peak resident memory, for the log and the benchmarks

    [[nodiscard]] bool ok() const { return failure == Failure::None; }
};

/// Worker processes for documents from outside, a few kept started and waiting so that a print
/// pays no start-up. Each worker takes one job and ends, so nothing of one document can reach the
/// next. Safe to use from any number of threads at once: each call gets a worker of its own, so
/// documents are prepared side by side.
///
/// A job pays for nothing but its document: the pool's own thread starts the replacements and
/// collects the workers that are done. A replacement starts once a job has its answer (its start-up
/// would otherwise compete with the job's worker for the processor), or at once when no worker is
/// left waiting.
class WorkerPool {
public:
    struct Options {
        QString program;     ///< the worker program (tolvane-document-worker)
        WorkerLimits limits; ///< set on each worker for each job
        int warmWorkers = 2; ///< started ahead and waiting
    };

    explicit WorkerPool(Options options);
    /// Ends the waiting workers (a worker at work ends within its limits on its own).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Prepares `document` in a worker and blocks the calling thread until it is done: never
    /// longer than twice the processor-time limit plus five seconds. A worker that crashes, passes
    /// a limit or runs out of time is ended and replaced; the answer then says why the document
    /// could not be prepared. `job.limits` is replaced by the pool's own.
    [[nodiscard]] PreparedDocument prepare(WorkerJob job, SharedMemory document);

    [[nodiscard]] const Options& options() const { return m_options; }

    /// The program of this installation: beside the running program (the build tree), else in
    /// the installed libexec folder.
    [[nodiscard]] static QString defaultProgram();

private:
    struct Worker {
        int pid = -1;
        int socket = -1;
    };
    [[nodiscard]] Worker take();
    /// Asks the pool's thread to bring the waiting workers back to warmWorkers.
    void refill();
    /// Hands a worker that answered to the pool's thread, which ends and collects it.
    void retire(int pid);
    void tend();
    [[nodiscard]] Worker spawn(QString* error) const;
    static void end(Worker worker);

    Options m_options;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Worker> m_waiting;
    std::vector<int> m_retired; ///< killed, not yet collected
    bool m_refillDue = false;
    bool m_stopping = false;
    std::thread m_tender; ///< starts replacements, collects retired workers; last member
};

} // namespace documentworker
