#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <optional>

namespace host {

/// What is known of a print before the print system has it: written first, so that a job the
/// scheduler accepted is never one the agent has no record of.
struct JobIntent {
    QString queue;   ///< the CUPS queue
    QString printer; ///< the name the caller used or was shown
    QString name;    ///< the job name
    QString kind;    ///< image, pdf, bytes, text, test-page …
    QString paper;   ///< the paper's name; may be empty (a PDF's own sizes, raw data)
    int copies = 1;
    QString origin; ///< the caller's web origin; empty when it sent none
    /// The job-uuid the job is made with: finds the job at the scheduler should the agent end
    /// before it heard the job's id.
    QString uuid;
    int documents = 0; ///< a batch's documents; 0 for a single print
    int pages = 0;     ///< the pages the agent laid out, copies counted; 0 when it laid out none
};

/// One of this agent's jobs as the store keeps it.
struct StoredJob {
    qint64 key = 0; ///< the store's own number: unique, rising, never reused
    int id = 0;     ///< the scheduler's job id; 0 while only the intent is recorded
    QString uuid;   ///< the scheduler's job-uuid; empty when it gave none
    QString queue;
    QString printer;
    QString name;
    QString kind;
    QString paper;
    int copies = 1;
    QString origin;
    QDateTime submittedAt; ///< UTC
    /// "submitting" (intent only), an IPP job state (pending … completed), or "unknown" when the
    /// scheduler no longer has the job.
    QString state;
    QStringList reasons;
    QString message;
    QDateTime completedAt; ///< UTC; null until the job ends
    int documents = 0;     ///< as JobIntent
    int pages = 0;         ///< as JobIntent
    int pagesCompleted = 0; ///< pages the scheduler counts as printed (job-impressions-completed)

    /// Nothing about it can change any more: canceled, aborted, completed or lost.
    [[nodiscard]] bool finished() const;
};

/// A change of a job's state as the scheduler reports it.
struct JobUpdate {
    QString state;
    QStringList reasons;
    QString message;
    QDateTime completedAt;
    /// The scheduler's count of printed pages; none leaves the stored count as it is.
    std::optional<int> pagesCompleted;
};

/// The outcome of a write: the new row's key on success, else the reason in words a caller can
/// put in its answer ("The job store cannot be written: the disk is full (…)").
struct StoreWrite {
    qint64 key = 0;
    QString error;
    [[nodiscard]] bool ok() const { return error.isEmpty(); }
};

/// This agent's jobs in a SQLite file (WAL, synchronous=NORMAL), so that they survive restarts,
/// crashes and upgrades. Opening never throws and never fails silently: a store that cannot be
/// written says why in problem(), and every write then fails with that reason. A corrupt or
/// foreign file is moved aside with a timestamp and a new store is made. A second agent on the
/// same file is refused (the first holds SQLite's exclusive lock for as long as it runs).
///
/// Safe to use from any thread: one connection, each call serialised. Values are bound, never
/// spliced into SQL.
class JobStore {
public:
    struct Options {
        QString path;                       ///< the database file; its folder is made when missing
        std::chrono::hours maxAge{24 * 30}; ///< finished jobs older than this are pruned
        qint64 maxCount = 10000;            ///< beyond this many jobs, the oldest finished go
        qint64 pruneEvery = 500;            ///< records between two background prunes
    };

    enum class Status {
        Writable,
        /// Nothing can be read or written: not writable, disk full, held by another agent, or
        /// written by a newer version.
        Unavailable,
    };

    explicit JobStore(Options options);
    ~JobStore();
    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;

    [[nodiscard]] Status status() const;
    /// Why the store is unavailable, in a sentence; empty when it is writable.
    [[nodiscard]] QString problem() const;
    /// True when the store was refused because another agent holds it.
    [[nodiscard]] bool heldByAnotherAgent() const;
    /// Where the old file went when it was moved aside at open; empty otherwise.
    [[nodiscard]] QString movedAsideTo() const;
    [[nodiscard]] QString path() const;

    /// Writes the intent before the job goes to the scheduler; its state is "submitting".
    [[nodiscard]] StoreWrite recordIntent(const JobIntent& intent);
    /// The scheduler accepted the job: its id and job-uuid; the state becomes "pending".
    [[nodiscard]] StoreWrite recordSubmitted(qint64 key, int id, const QString& uuid);
    /// The scheduler did not take the job, or it was cancelled unprinted: its record goes.
    [[nodiscard]] StoreWrite forget(qint64 key);
    [[nodiscard]] StoreWrite update(qint64 key, const JobUpdate& update);

    /// The newest job with this scheduler id (ids start again at 1 when a scheduler loses its
    /// jobs), or none. Intents are never found.
    [[nodiscard]] std::optional<StoredJob> find(int id) const;
    /// Up to `limit` jobs the scheduler accepted, newest first; `before` (a job id) gives those
    /// older than that job; `state` keeps only jobs in that state. An unknown `before` gives none.
    [[nodiscard]] QList<StoredJob> newest(int limit, std::optional<int> before = std::nullopt,
                                          const QString& state = QString()) const;
    /// Jobs that have not finished, intents included, oldest first: what a restart follows.
    [[nodiscard]] QList<StoredJob> unfinished() const;
    /// Whether any job has not finished (intents included): one indexed lookup.
    [[nodiscard]] bool hasUnfinished() const;
    /// How many jobs are stored (intents included).
    [[nodiscard]] qint64 count() const;

    /// Removes finished jobs past the age or beyond the count; never an unfinished one. Returns
    /// how many went. Runs by itself in the background every `pruneEvery` records.
    qint64 prune();

    static constexpr int kSchemaVersion = 2;

private:
    void open();
    bool openFile(QString* why, int* code);
    void close();
    void moveAside(const QString& why);
    bool migrate(QString* why, int* code);
    StoreWrite failedWrite(const QString& what, int code, const QString& text);
    StoreWrite unavailable() const;

    Options m_options;
    QString m_connection;
    QSqlDatabase m_db;
    mutable QMutex m_mutex; // one connection for every thread: each call holds it throughout
    Status m_status = Status::Unavailable;
    QString m_problem;
    bool m_locked = false;
    QString m_movedAside;
    std::atomic<qint64> m_sincePrune{0};
    QThreadPool m_background; // one thread: prunes, never the caller's
};

} // namespace host
