#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>

#include <deque>
#include <optional>

namespace host {

/// A job this agent handed to the print system.
struct SubmittedJob {
    int id = 0;
    QString name;     ///< the job name asked for
    QString printer;  ///< the display name
    QString cupsName; ///< the queue
    QDateTime submittedAt;
};

/// The last jobs this agent submitted, oldest forgotten first. Only these can be read or
/// cancelled by a caller: other people's jobs on the same machine stay out of reach.
class SubmittedJobs {
public:
    static constexpr qsizetype kCapacity = 1000;

    void add(SubmittedJob job);
    /// The job with this id, or null when it is not among the remembered ones.
    [[nodiscard]] const SubmittedJob* find(int id) const;
    /// Up to `limit` jobs, the newest first.
    [[nodiscard]] QList<SubmittedJob> newest(qsizetype limit) const;
    /// A copy of the job with this id, from any thread (the event forwarder asks from its own).
    [[nodiscard]] std::optional<SubmittedJob> findCopy(int id) const;

private:
    mutable QMutex m_mutex;          // add() and findCopy() may run on different threads
    std::deque<SubmittedJob> m_jobs; // oldest at the front
};

/// The print service's own list. Changed and read by pointer only on the print service's thread;
/// findCopy() from any.
SubmittedJobs& submittedJobs();

} // namespace host
