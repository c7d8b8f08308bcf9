/*
 * Keeps a bounded job history behind one mutex: additions go in at the back and push old entries
 * off the front, while both lookups walk from the back and hand out copies.
 */
#include "submitted_jobs.h"

#include <algorithm>

namespace host {

void SubmittedJobs::add(SubmittedJob job) {
    const QMutexLocker lock(&m_mutex);
    m_jobs.push_back(std::move(job));
    while (qsizetype(m_jobs.size()) > kCapacity) {
        m_jobs.pop_front();
    }
}

std::optional<SubmittedJob> SubmittedJobs::find(int id) const {
    const QMutexLocker lock(&m_mutex);
    // Searching from the back means that when an id was added twice, the later job is found.
    const auto it = std::find_if(m_jobs.crbegin(), m_jobs.crend(),
                                 [id](const SubmittedJob& job) { return job.id == id; });
    return it == m_jobs.crend() ? std::nullopt : std::optional<SubmittedJob>(*it);
}

QList<SubmittedJob> SubmittedJobs::newest(qsizetype limit) const {
    const QMutexLocker lock(&m_mutex);
    QList<SubmittedJob> jobs;
    // A limit of zero or less gives an empty list.
    for (auto it = m_jobs.crbegin(); it != m_jobs.crend() && jobs.size() < limit; ++it) {
        jobs.append(*it);
    }
    return jobs;
}

} // namespace host
