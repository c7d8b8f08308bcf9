/*
 * Asks CUPS about one print job or cancels it, and turns the raw IPP answer into plain names and
 * fields. Both calls follow one path: build a request aimed at the job's URI, send it over a
 * connection made for that call with the given timeout, then sort the outcome before any attribute
 * is read. An unavailable scheduler is told apart from a refusal first, since only a refusal says
 * something about the job. The status and error text come from libcups' last-error state, so they
 * have to be read before another request replaces them.
 */
#include "job_states.h"

#include "cups_connection.h"

#include <cups/cups.h>

#include <memory>

namespace printing {

namespace {

// Lets every early return free the response; a null response never reaches the deleter, as
// unique_ptr skips it.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPointer = std::unique_ptr<ipp_t, IppDeleter>;

ipp_t* jobRequest(ipp_op_t operation, int id) {
    ipp_t* request = ippNewRequest(operation);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

// Gives a null QDateTime when the attribute is missing, is not an integer or is not positive, so
// an unset time never shows up as 1 January 1970.
QDateTime timeAttribute(ipp_t* response, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_INTEGER);
    if (attribute == nullptr || ippGetInteger(attribute, 0) <= 0) {
        return {};
    }
    return QDateTime::fromSecsSinceEpoch(ippGetInteger(attribute, 0), Qt::UTC);
}

} // namespace

QString jobStateName(int state) {
    switch (state) {
    case IPP_JSTATE_PENDING:
        return QStringLiteral("pending");
    case IPP_JSTATE_HELD:
        return QStringLiteral("held");
    case IPP_JSTATE_PROCESSING:
        return QStringLiteral("processing");
    case IPP_JSTATE_STOPPED:
        return QStringLiteral("stopped");
    case IPP_JSTATE_CANCELED:
        return QStringLiteral("canceled");
    case IPP_JSTATE_ABORTED:
        return QStringLiteral("aborted");
    case IPP_JSTATE_COMPLETED:
        return QStringLiteral("completed");
    default:
        return QStringLiteral("unknown");
    }
}

// Works on its own copy and keeps the order. For a canceled job, "none, processing-to-stop-point,
// job-canceled-by-user" becomes just "job-canceled-by-user"; while the job is still processing,
// the stop-point keyword stays because it is news then.
QStringList jobReasons(QStringList keywords, const QString& state) {
    const bool ended = state == QLatin1String("canceled") || state == QLatin1String("aborted") ||
                       state == QLatin1String("completed");
    keywords.removeAll(QStringLiteral("none"));
    if (ended) {
        keywords.removeAll(QStringLiteral("processing-to-stop-point"));
    }
    return keywords;
}

// An "unknown" or empty state counts as not finished.
bool JobStatus::finished() const {
    return state == QLatin1String("canceled") || state == QLatin1String("aborted") ||
           state == QLatin1String("completed");
}

// The impression count is also 0 when the scheduler sent none, so the message is what separates
// this case from a clean completion without a count.
bool JobStatus::completedWithErrors() const {
    return state == QLatin1String("completed") && !message.isEmpty() && impressionsCompleted == 0;
}

JobStatus jobStatus(int id, std::chrono::milliseconds timeout) {
    JobStatus status;
    status.id = id;
    ipp_t* request = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, id);
    static const char* const wanted[] = {"job-state",
                                         "job-uuid",
                                         "job-state-reasons",
                                         "job-name",
                                         "job-printer-uri",
                                         "time-at-creation",
                                         "time-at-completed",
                                         "job-printer-state-message",
                                         "job-impressions-completed"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)),
                  nullptr, wanted);
    CupsConnection cups(timeout);
    const IppPointer response(cups.doRequest(request, "/"));
    // Read straight after the request, because the status belongs to the last request made.
    const ipp_status_t code = cupsLastError();
    if (!response && cups.unavailable()) {
        status.lookup = JobStatus::Lookup::Unavailable;
        status.error = cups.unavailableReason();
        return status;
    }
    if (code == IPP_STATUS_ERROR_NOT_FOUND) {
        status.lookup = JobStatus::Lookup::NotFound;
        return status;
    }
    // IPP_STATUS_OK_EVENTS_COMPLETE is the top of the success range, so successes with a remark
    // pass. Otherwise lookup keeps its initial value, Failed.
    if (!response || code > IPP_STATUS_OK_EVENTS_COMPLETE) {
        status.error = QString::fromUtf8(cupsLastErrorString());
        return status;
    }
    status.lookup = JobStatus::Lookup::Found;
    // Each attribute is optional: one that is missing leaves its field at the default, so a job
    // without a state has an empty state, not "unknown".
    if (ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM)) {
        status.state = jobStateName(ippGetInteger(state, 0));
    }
    if (ipp_attribute_t* reasons = ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(reasons); ++i) {
            status.reasons.append(QString::fromUtf8(ippGetString(reasons, i, nullptr)));
        }
    }
    // A job made in steps is held by the scheduler until its last document is in: nobody held
    // it, it waits for its document.
    if (status.state == QLatin1String("held") && status.reasons.contains(QLatin1String("job-incoming"))) {
        status.state = QStringLiteral("pending");
    }
    // Needs the state set above, which decides whether the stop-point keyword is dropped.
    status.reasons = jobReasons(status.reasons, status.state);
    if (ipp_attribute_t* uuid = ippFindAttribute(response.get(), "job-uuid", IPP_TAG_URI)) {
        status.uuid = QString::fromUtf8(ippGetString(uuid, 0, nullptr));
    }
    if (ipp_attribute_t* name = ippFindAttribute(response.get(), "job-name", IPP_TAG_NAME)) {
        status.name = QString::fromUtf8(ippGetString(name, 0, nullptr));
    }
    if (ipp_attribute_t* printer = ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI)) {
        status.queueName = QString::fromUtf8(ippGetString(printer, 0, nullptr)).section(u'/', -1);
    }
    // IPP_TAG_ZERO matches whatever type of value the attribute has.
    if (ipp_attribute_t* message =
            ippFindAttribute(response.get(), "job-printer-state-message", IPP_TAG_ZERO)) {
        status.message = QString::fromUtf8(ippGetString(message, 0, nullptr));
    }
    if (ipp_attribute_t* done =
            ippFindAttribute(response.get(), "job-impressions-completed", IPP_TAG_INTEGER)) {
        status.impressionsCompleted = ippGetInteger(done, 0);
    }
    status.createdAt = timeAttribute(response.get(), "time-at-creation");
    status.completedAt = timeAttribute(response.get(), "time-at-completed");
    return status;
}

// Accepted means the scheduler took the request; whether the job has ended is for a later
// jobStatus to tell.
CancelResult cancelPrintJob(int id, std::chrono::milliseconds timeout) {
    CupsConnection cups(timeout);
    const IppPointer response(cups.doRequest(jobRequest(IPP_OP_CANCEL_JOB, id), "/jobs/"));
    if (!response && cups.unavailable()) {
        return {CancelResult::Outcome::Unavailable, cups.unavailableReason()};
    }
    if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        return {CancelResult::Outcome::Refused, QString::fromUtf8(cupsLastErrorString())};
    }
    return {CancelResult::Outcome::Accepted, {}};
}

} // namespace printing
