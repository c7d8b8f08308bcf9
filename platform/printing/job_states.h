#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace printing {

/// A job as the print system reports it at the moment of asking.
struct JobStatus {
    /// Unavailable: the scheduler could not be reached or did not answer in time (nothing is
    /// known about the job); Failed: it answered with a refusal.
    enum class Lookup { Found, NotFound, Failed, Unavailable };
    Lookup lookup = Lookup::Failed;
    QString error; ///< why the print system could not tell (Failed, Unavailable)
    int id = 0;
    QString uuid;                 ///< job-uuid: which job this id names now
    QString state;                ///< pending, held, processing, stopped, canceled, aborted or completed
    QStringList reasons;          ///< job-state-reasons as CUPS gives them
    QString name;                 ///< job-name
    QString queueName;            ///< the CUPS queue
    QDateTime createdAt;          ///< UTC
    QDateTime completedAt;        ///< UTC; null while the job has not finished
    QString message;              ///< job-printer-state-message: CUPS's own words for the job; may be empty
    int impressionsCompleted = 0; ///< job-impressions-completed

    /// canceled, aborted and completed: nothing can change any more.
    [[nodiscard]] bool finished() const;

    /// CUPS says "completed", yet the printer's side ended with a message and nothing was
    /// printed: what CUPS reports for a document the printer refused ("Unable to add document to
    /// print job."), where a clean completion leaves the message empty.
    [[nodiscard]] bool completedWithErrors() const;
};

/// The name of an IPP job state ("pending" ... "completed"), "unknown" for anything else.
[[nodiscard]] QString jobStateName(int state);

/// A job's reasons as every reader here gives them (the jobs route, the events, the window):
/// the scheduler's keywords without "none", and for a job that has ended without
/// "processing-to-stop-point", which only says it was on its way there.
[[nodiscard]] QStringList jobReasons(QStringList keywords, const QString& state);

/// Asks the print system (one IPP Get-Job-Attributes) about job `id`, on a connection of its own
/// with the scheduler deadline. Blocks the calling thread, never longer than the deadline allows.
[[nodiscard]] JobStatus jobStatus(int id);

/// The outcome of a cancel: accepted, refused (with the scheduler's reason), or the scheduler
/// unavailable (nothing is known).
struct CancelResult {
    enum class Outcome { Accepted, Refused, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    QString error;
};

/// Cancels job `id` (IPP Cancel-Job) on a connection of its own with the scheduler deadline.
/// Blocks the calling thread.
[[nodiscard]] CancelResult cancelPrintJob(int id);

} // namespace printing
