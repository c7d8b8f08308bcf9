#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace printing {

/// A paper size as the page comes out: width x height in `unit`.
struct MediaSize {
    enum class Unit { Points, Millimetres };
    double width = 0;
    double height = 0;
    Unit unit = Unit::Points;
};

enum class PageOrientation { Unspecified, Portrait, Landscape };

/// What one job asks of CUPS.
struct JobTicket {
    QString queue;   ///< the CUPS queue name (not a display name)
    QString jobName; ///< job-name at the scheduler
    int copies = 1;
    QString
        mediaName; ///< one of the driver's own sizes, by its name ("A4", "4x6.Borderless"); wins over `media`
    std::optional<MediaSize> media; ///< sent as an exact custom size; none leaves the queue's default
    PageOrientation orientation = PageOrientation::Unspecified;
    QByteArray documentFormat = QByteArrayLiteral("application/pdf"); ///< e.g. "application/vnd.cups-raw"
    /// Longest wait for the scheduler at any one step; 0: kDefaultSchedulerTimeout.
    int timeoutMs = 0;
};

/// The outcome of one submission: a job id when CUPS accepted the whole document, else CUPS's
/// own reason (or the connection's) and no job left behind.
struct SubmissionResult {
    /// Unavailable: the scheduler could not be reached or stopped answering.
    enum class Failure { None, Refused, Unavailable };
    int jobId = 0;
    QString jobUuid; ///< the scheduler's job-uuid: tells this job from a later one given the same id
    QString error;
    Failure failure = Failure::None;
    [[nodiscard]] bool accepted() const { return jobId > 0; }
};

/// Takes one piece of the document; false when the scheduler stopped taking it (then stop).
using DocumentSink = std::function<bool(const char* data, std::size_t size)>;
/// Writes the whole document into the sink, in as many pieces as it likes; false when it could
/// not (the job is then cancelled).
using DocumentWriter = std::function<bool(const DocumentSink& sink)>;

/// Told the new job's id and job-uuid as soon as the scheduler has made it, before any of the
/// document is sent (the job cannot print yet). Returns why the job must not go on (it is then
/// cancelled and the submission refused with that reason), or an empty string.
using JobCreated = std::function<QString(int jobId, const QString& jobUuid)>;

/// Creates a job on `ticket.queue`, streams the document the writer produces into it and closes
/// it. Blocks the calling thread (never more than ticket.timeoutMs at a time) on a connection of
/// its own, so it is safe from any thread. Loads no driver description.
[[nodiscard]] SubmissionResult submitJob(const JobTicket& ticket, const DocumentWriter& writer,
                                         const JobCreated& created = {});

/// The same for a document already whole in memory.
[[nodiscard]] SubmissionResult submitJob(const JobTicket& ticket, QByteArrayView document,
                                         const JobCreated& created = {});

} // namespace printing
