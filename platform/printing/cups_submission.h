#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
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
    /// The job-uuid the job is made with ("urn:uuid:…"), so that a job whose answer was lost can
    /// be found again; made by submitJob() when empty.
    QString jobUuid;
};

/// The outcome of one submission: a job id when CUPS holds the whole document, else CUPS's own
/// reason (or the connection's, in words) and no job left behind that could print.
struct SubmissionResult {
    /// Unavailable: the scheduler could not be reached, stopped answering, or broke the
    /// connection, and no job of this submission is there.
    enum class Failure { None, Refused, Unavailable };
    int jobId = 0;
    QString jobUuid; ///< the job's job-uuid: tells this job from a later one given the same id
    QString error;   ///< never empty on a failure
    Failure failure = Failure::None;
    /// Unavailable only: the scheduler did not answer within the deadline (or could not be
    /// connected to at all), as opposed to a connection that broke while it was answering others.
    bool deadlinePassed = false;
    [[nodiscard]] bool accepted() const { return jobId > 0; }
};

/// Takes one piece of the document; false when the scheduler stopped taking it (then stop).
using DocumentSink = std::function<bool(const char* data, std::size_t size)>;
/// Writes the whole document into the sink, in as many pieces as it likes; false when it could
/// not (the job is then cancelled).
using DocumentWriter = std::function<bool(const DocumentSink& sink)>;

/// Told the new job's id and job-uuid as soon as the scheduler has made it. Returns why the job
/// must not go on (it is then cancelled and the submission refused with that reason), or an
/// empty string.
using JobCreated = std::function<QString(int jobId, const QString& jobUuid)>;

/// Submits one document as one job in one request (IPP Print-Job, the document streamed in it):
/// the scheduler makes the job only once the whole document is in, so it is never seen held or
/// without its document. `created` is told the job once the scheduler answered.
///
/// An error means no job: when the answer is lost (the connection broke, or the deadline passed
/// after the document was sent), the job is looked for by its job-uuid; found, it is the answer
/// (its document went in whole); not found after a broken connection, the request is made once
/// more (the writer is then called a second time). A document the writer could not finish is
/// never completed, so the scheduler makes no job of it; nor does a scheduler that stays silent
/// until the deadline get any of the document.
///
/// Blocks the calling thread (never more than ticket.timeoutMs at a time) on its kept connection
/// (keptConnection(): no connect for a thread's next job), so it is safe from any thread. Loads no
/// driver description.
[[nodiscard]] SubmissionResult submitJob(const JobTicket& ticket, const DocumentWriter& writer,
                                         const JobCreated& created = {});

/// The same for a document already whole in memory.
[[nodiscard]] SubmissionResult submitJob(const JobTicket& ticket, QByteArrayView document,
                                         const JobCreated& created = {});

/// Submits in steps (Create-Job, then Send-Document), for a job of several documents: `created`
/// is told the job before any document is sent, and a job whose document could not be sent whole
/// (or whose Create-Job answer was lost: found by its job-uuid) is cancelled. Until its last
/// document is in, the scheduler holds the job ("job-incoming"); jobStatus() reads that as pending.
[[nodiscard]] SubmissionResult submitJobInSteps(const JobTicket& ticket, const DocumentWriter& writer,
                                                const JobCreated& created = {});

/// A job of this agent's user on `queue` found by its job-uuid.
struct JobSearch {
    enum class Outcome { Found, NotFound, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    int jobId = 0;
    int state = 0;               ///< the IPP job state
    QString error;               ///< Unavailable: why
    bool deadlinePassed = false; ///< Unavailable: the scheduler did not answer in time
};

/// Looks for the job with this job-uuid among the queue's jobs (one IPP Get-Jobs), on a
/// connection of its own with the given deadline.
[[nodiscard]] JobSearch findJobByUuid(const QString& queue, const QString& jobUuid,
                                      std::chrono::milliseconds timeout);

/// A fresh "urn:uuid:…" for a job.
[[nodiscard]] QString newJobUuid();

} // namespace printing
