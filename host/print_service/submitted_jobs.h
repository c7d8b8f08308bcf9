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
    /// A copy of the job with this id, or none when it is not among the remembered ones.
    [[nodiscard]] std::optional<SubmittedJob> find(int id) const;
    /// Up to `limit` jobs, the newest first.
    [[nodiscard]] QList<SubmittedJob> newest(qsizetype limit) const;

private:
    mutable QMutex m_mutex; // prints add, job reads and the event forwarder read, each on its own thread
    std::deque<SubmittedJob> m_jobs; // oldest at the front
};

} // namespace host
