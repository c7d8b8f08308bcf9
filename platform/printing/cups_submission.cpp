#include "cups_submission.h"

#include "cups_connection.h"
#include "scheduler_connection.h"

#include <QScopeGuard>

#include <QUuid>

#include <cups/cups.h>

#include <algorithm>
#include <iterator>

namespace printing {

namespace {

struct Options {
    int count = 0;
    cups_option_t* list = nullptr;
    ~Options() { cupsFreeOptions(count, list); }
    void add(const char* name, const QByteArray& value) {
        count = cupsAddOption(name, value.constData(), count, &list);
    }
};

// Locale-independent and short: 101.6 stays "101.6", 288 stays "288".
QByteArray number(double value) {
    return QByteArray::number(value, 'g', 8);
}

QByteArray mediaOption(const MediaSize& media) {
    const QByteArray unit =
        media.unit == MediaSize::Unit::Millimetres ? QByteArrayLiteral("mm") : QByteArray();
    return "Custom." + number(media.width) + 'x' + number(media.height) + unit;
}

// CUPS's own words; a missing queue is answered at the HTTP level, whose text alone
// ("No such file or directory") would not say what is missing.
QString lastCupsError(const QByteArray& queue) {
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        return QStringLiteral("The queue \"%1\" does not exist").arg(QString::fromUtf8(queue));
    }
    return QString::fromUtf8(cupsLastErrorString());
}

std::chrono::milliseconds stepTimeout(const JobTicket& ticket) {
    return ticket.timeoutMs > 0 ? std::chrono::milliseconds(ticket.timeoutMs) : kDefaultSchedulerTimeout;
}

QByteArray printerUri(const QByteArray& queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.constData());
    return uri;
}

// A job request made here rather than by cupsCreateJob()/cupsPrintFile(), which first look the
// queue up among the destinations: one round trip more, and a missing queue then reads "No such
// file or directory". The job-uuid is the agent's own: the scheduler keeps it, so a job whose
// answer was lost can be found again.
ipp_t* jobRequest(ipp_op_t operation, const QByteArray& queue, const QByteArray& title,
                  const QByteArray& uuid, const QByteArray& format, const Options& options) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(queue).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (!title.isEmpty()) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.constData());
    }
    if (!format.isEmpty()) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     format.constData());
    }
    cupsEncodeOptions2(request, options.count, options.list, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, options.count, options.list, IPP_TAG_JOB);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_URI, "job-uuid", nullptr, uuid.constData());
    return request;
}

int jobIdOf(ipp_t* response) {
    if (response != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            return ippGetInteger(id, 0);
        }
    }
    return 0;
}

// On a fresh connection: the one the job was sent on may be in the middle of a request body.
void cancelJob(const QByteArray& queue, int jobId, std::chrono::milliseconds timeout) {
    if (CupsConnection cups(timeout); cups) {
        cups.beginExchange();
        cupsCancelJob2(cups.http(), queue.constData(), jobId, 0);
    }
}

// Fills in why the last step failed: the scheduler itself, or its refusal.
void fail(SubmissionResult& result, const CupsConnection& cups, const QByteArray& queue) {
    if (cups.unavailable()) {
        result.failure = SubmissionResult::Failure::Unavailable;
        result.error = cups.unavailableReason();
        result.deadlinePassed = cups.deadlinePassed();
    } else {
        result.failure = SubmissionResult::Failure::Refused;
        result.error = lastCupsError(queue);
        if (result.error.isEmpty()) {
            result.error = QStringLiteral("The scheduler refused the job");
        }
    }
}

Options ticketOptions(const JobTicket& ticket) {
    Options options;
    options.add("copies", QByteArray::number(std::max(ticket.copies, 1)));
    if (!ticket.mediaName.isEmpty()) {
        options.add("media", ticket.mediaName.toUtf8());
    } else if (ticket.media) {
        options.add("media", mediaOption(*ticket.media));
    }
    if (ticket.orientation != PageOrientation::Unspecified) {
        options.add("orientation-requested", ticket.orientation == PageOrientation::Landscape
                                                 ? QByteArrayLiteral("4")
                                                 : QByteArrayLiteral("3"));
    }
    return options;
}

// Sends the request's header and its IPP attributes once the scheduler said "100 Continue":
// libcups's own cupsSendRequest() stops waiting for that after a second and sends the document
// anyway, and a scheduler that was only paused would then make a job of it after the caller had
// been told it failed. A scheduler that stays silent until the deadline gets no document.
http_status_t startRequest(CupsConnection& cups, ipp_t* request, const QByteArray& resource) {
    http_t* http = cups.http();
    httpClearFields(http);
    httpSetLength(http, 0); // chunked: the document's length is not known before it is written
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetExpect(http, HTTP_STATUS_CONTINUE);
    cups.beginExchange();
    if (httpPost(http, resource.constData()) != 0 || !cups.waitForAnswer()) {
        return HTTP_STATUS_ERROR;
    }
    const http_status_t status = httpUpdate(http);
    if (status != HTTP_STATUS_CONTINUE) {
        if (status != HTTP_STATUS_ERROR) {
            httpFlush(http);
        }
        return status;
    }
    ippSetState(request, IPP_STATE_IDLE);
    for (ipp_state_t state = ippWrite(http, request); state != IPP_STATE_DATA;
         state = ippWrite(http, request)) {
        if (state == IPP_STATE_ERROR) {
            return HTTP_STATUS_ERROR;
        }
    }
    return HTTP_STATUS_CONTINUE;
}

// What one Print-Job request came to.
enum class Sent {
    Answered,    // the scheduler answered: accepted (result.jobId) or refused
    NotProduced, // the writer failed: the body was left unfinished, no job can come of it
    AnswerLost,  // the request may have reached the scheduler whole; its answer did not come
};

Sent sendPrintJob(const JobTicket& ticket, const QByteArray& uuid, const DocumentWriter& writer,
                  std::chrono::milliseconds timeout, SubmissionResult& result) {
    const QByteArray queue = ticket.queue.toUtf8();
    // The thread's kept connection (the one its printer lookup used): kept for the next job only
    // after a request answered in full; after anything else it is closed, and the next one makes
    // a new one.
    CupsConnection& cups = keptConnection(timeout);
    bool answeredInFull = false;
    const auto closeUnlessAnswered = qScopeGuard([&] {
        if (!answeredInFull) {
            cups.close();
        }
    });
    if (!cups) {
        // Nothing was sent.
        fail(result, cups, queue);
        return Sent::Answered;
    }
    const Options options = ticketOptions(ticket);
    const QByteArray resource = "/printers/" + queue;
    ipp_t* request =
        jobRequest(IPP_OP_PRINT_JOB, queue, ticket.jobName.toUtf8(), uuid, ticket.documentFormat, options);
    http_status_t status = startRequest(cups, request, resource);
    ippDelete(request);
    if (status != HTTP_STATUS_CONTINUE && status != HTTP_STATUS_ERROR) {
        result.failure = SubmissionResult::Failure::Refused;
        result.error =
            QStringLiteral("The scheduler refused the job: %1").arg(QString::fromUtf8(httpStatus(status)));
        return Sent::Answered;
    }
    if (status == HTTP_STATUS_ERROR) {
        // Not a byte of the document went: the scheduler cannot have made the job. A connection
        // that broke (not a silent scheduler) is worth another try.
        result.failure = SubmissionResult::Failure::Unavailable;
        result.error = cups.unavailableReason();
        result.deadlinePassed = cups.deadlinePassed();
        return result.deadlinePassed ? Sent::Answered : Sent::AnswerLost;
    }
    bool sinkFailed = false;
    bool written = false;
    {
        const DocumentSink sink = [&](const char* data, std::size_t size) {
            if (sinkFailed) {
                return false;
            }
            cups.beginExchange();
            if (size > 0) {
                status = cupsWriteRequestData(cups.http(), data, size);
                sinkFailed = status != HTTP_STATUS_CONTINUE;
            }
            return !sinkFailed;
        };
        written = writer(sink);
        if (!written && !sinkFailed) {
            // Closing before the body's last chunk: the scheduler drops the request unread.
            cups.close();
            result.failure = SubmissionResult::Failure::Refused;
            result.error = QStringLiteral("The document could not be produced");
            return Sent::NotProduced;
        }
    }
    if (sinkFailed && status != HTTP_STATUS_ERROR && status >= HTTP_STATUS_BAD_REQUEST) {
        // The scheduler answered before taking the whole document (a spool that is full, a request
        // too large): a refusal in its own HTTP words; the job was never made.
        result.failure = SubmissionResult::Failure::Refused;
        result.error = QStringLiteral("The scheduler refused the document: %1")
                           .arg(QString::fromUtf8(httpStatus(status)));
        return Sent::Answered;
    }
    cups.beginExchange();
    ipp_t* response = cupsGetResponse(cups.http(), resource.constData());
    if (response != nullptr) {
        answeredInFull = true;
        result.jobId = jobIdOf(response);
        if (result.jobId <= 0) {
            fail(result, cups, queue);
        }
        ippDelete(response);
        return Sent::Answered;
    }
    // Never answered: whether the scheduler made the job is not known yet.
    fail(result, cups, queue);
    if (result.failure == SubmissionResult::Failure::Refused) {
        // An HTTP-level refusal with no IPP answer (the request never got to the IPP stage).
        return Sent::Answered;
    }
    return Sent::AnswerLost;
}

// Answers a submission whose job exists: the caller is told, and may still stop it.
void accept(SubmissionResult& result, const JobTicket& ticket, int jobId, const JobCreated& created,
            std::chrono::milliseconds timeout) {
    result.jobId = jobId;
    if (!created) {
        return;
    }
    if (const QString refusal = created(jobId, result.jobUuid); !refusal.isEmpty()) {
        cancelJob(ticket.queue.toUtf8(), jobId, timeout);
        result.jobId = 0;
        result.failure = SubmissionResult::Failure::Refused;
        result.error = refusal;
    }
}

bool alive(int state) {
    return state != IPP_JSTATE_CANCELED && state != IPP_JSTATE_ABORTED;
}

} // namespace

SubmissionResult submitJob(const JobTicket& ticket, const DocumentWriter& writer, const JobCreated& created) {
    SubmissionResult result;
    if (ticket.queue.isEmpty()) {
        result.failure = SubmissionResult::Failure::Refused;
        result.error = QStringLiteral("No queue named");
        return result;
    }
    const std::chrono::milliseconds timeout = stepTimeout(ticket);
    result.jobUuid = ticket.jobUuid.isEmpty() ? newJobUuid() : ticket.jobUuid;
    const QByteArray uuid = result.jobUuid.toUtf8();
    // A connection that broke under a scheduler that answers others is tried once more, after
    // making sure the first request made no job: twice would print twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SubmissionResult sent = result;
        const Sent outcome = sendPrintJob(ticket, uuid, writer, timeout, sent);
        if (outcome != Sent::AnswerLost) {
            if (sent.jobId > 0) {
                const int id = sent.jobId;
                sent.jobId = 0;
                accept(sent, ticket, id, created, timeout);
            }
            return sent;
        }
        // After a silence as long as the deadline, half of it again: a scheduler that answers by
        // then says whether it made the job; one that does not has been silent all along.
        const JobSearch search =
            findJobByUuid(ticket.queue, result.jobUuid, sent.deadlinePassed ? timeout / 2 : timeout);
        if (search.outcome == JobSearch::Outcome::Found) {
            // The scheduler makes a Print-Job's job only once its document is whole.
            if (!alive(search.state)) {
                sent.error = QStringLiteral("The job was cancelled at the scheduler before it was answered");
                sent.failure = SubmissionResult::Failure::Refused;
                return sent;
            }
            sent.failure = SubmissionResult::Failure::None;
            sent.error.clear();
            sent.deadlinePassed = false;
            accept(sent, ticket, search.jobId, created, timeout);
            return sent;
        }
        if (search.outcome == JobSearch::Outcome::Unavailable || sent.deadlinePassed || attempt == 1) {
            sent.deadlinePassed = sent.deadlinePassed || search.deadlinePassed;
            return sent;
        }
    }
    return result; // not reached
}

SubmissionResult submitJob(const JobTicket& ticket, QByteArrayView document, const JobCreated& created) {
    return submitJob(
        ticket,
        [document](const DocumentSink& sink) {
            // Pieces of a bounded size keep each write within the connection's time limit.
            constexpr qsizetype kPiece = 1 << 16;
            for (qsizetype at = 0; at < document.size(); at += kPiece) {
                if (!sink(document.data() + at,
                          static_cast<std::size_t>(std::min(kPiece, document.size() - at)))) {
                    return false;
                }
            }
            return true;
        },
        created);
}

SubmissionResult submitJobInSteps(const JobTicket& ticket, const DocumentWriter& writer,
                                  const JobCreated& created) {
    SubmissionResult result;
    if (ticket.queue.isEmpty()) {
        result.failure = SubmissionResult::Failure::Refused;
        result.error = QStringLiteral("No queue named");
        return result;
    }
    const std::chrono::milliseconds timeout = stepTimeout(ticket);
    result.jobUuid = ticket.jobUuid.isEmpty() ? newJobUuid() : ticket.jobUuid;
    CupsConnection cups(timeout);
    if (!cups) {
        fail(result, cups, {});
        return result;
    }
    const Options options = ticketOptions(ticket);
    const QByteArray queue = ticket.queue.toUtf8();
    const QByteArray title = ticket.jobName.toUtf8();
    const QByteArray resource = "/printers/" + queue;
    cups.beginExchange();
    ipp_t* response = cupsDoRequest(
        cups.http(), jobRequest(IPP_OP_CREATE_JOB, queue, title, result.jobUuid.toUtf8(), {}, options),
        resource.constData());
    int jobId = jobIdOf(response);
    ippDelete(response);
    if (jobId <= 0) {
        fail(result, cups, queue);
        if (response != nullptr || result.failure != SubmissionResult::Failure::Unavailable) {
            return result;
        }
        // The answer was lost: a job the scheduler made all the same is found and cancelled.
        const JobSearch search = findJobByUuid(ticket.queue, result.jobUuid, timeout);
        if (search.outcome == JobSearch::Outcome::Found) {
            cancelJob(queue, search.jobId, timeout);
        }
        return result;
    }
    if (created) {
        // The job holds no document yet: refused here, nothing of it prints.
        if (const QString refusal = created(jobId, result.jobUuid); !refusal.isEmpty()) {
            result.failure = SubmissionResult::Failure::Refused;
            result.error = refusal;
            cancelJob(queue, jobId, timeout);
            return result;
        }
    }

    cups.beginExchange();
    if (cupsStartDocument(cups.http(), queue.constData(), jobId, title.constData(),
                          ticket.documentFormat.constData(), 1) != HTTP_STATUS_CONTINUE) {
        fail(result, cups, queue);
        cups.close();
        cancelJob(queue, jobId, timeout);
        return result;
    }
    bool sinkFailed = false;
    const DocumentSink sink = [&](const char* data, std::size_t size) {
        if (sinkFailed) {
            return false;
        }
        cups.beginExchange();
        if (size > 0 && cupsWriteRequestData(cups.http(), data, size) != HTTP_STATUS_CONTINUE) {
            sinkFailed = true;
        }
        return !sinkFailed;
    };
    const bool written = writer(sink);
    if (!written || sinkFailed) {
        if (sinkFailed) {
            fail(result, cups, queue);
            if (result.failure == SubmissionResult::Failure::Refused) {
                result.error = QStringLiteral("The scheduler stopped taking the document");
            }
        } else {
            result.failure = SubmissionResult::Failure::Refused;
            result.error = QStringLiteral("The document could not be produced");
        }
        // Closing mid-body aborts the request; the job is then cancelled on a connection of its own.
        cups.close();
        cancelJob(queue, jobId, timeout);
        return result;
    }
    cups.beginExchange();
    if (cupsFinishDocument(cups.http(), queue.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        fail(result, cups, queue);
        cups.close();
        cancelJob(queue, jobId, timeout);
        return result;
    }
    result.jobId = jobId;
    return result;
}

namespace {

JobSearch findJobByUuidAmong(const QString& queue, const QString& jobUuid, std::chrono::milliseconds timeout,
                             const char* whichJobs) {
    JobSearch search;
    CupsConnection cups(timeout);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(queue.toUtf8()).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, whichJobs);
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    static const char* const wanted[] = {"job-id", "job-uuid", "job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)),
                  nullptr, wanted);
    ipp_t* response = cups.doRequest(request, "/");
    if (response == nullptr && cups.unavailable()) {
        search.error = cups.unavailableReason();
        search.deadlinePassed = cups.deadlinePassed();
        return search;
    }
    const ipp_status_t status = cupsLastError();
    if (response == nullptr ||
        (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)) {
        ippDelete(response);
        search.error = QStringLiteral("The scheduler did not list the queue's jobs: %1")
                           .arg(QString::fromUtf8(cupsLastErrorString()));
        return search;
    }
    search.outcome = JobSearch::Outcome::NotFound;
    // One group a job, its attributes in any order, the groups parted by an attribute without name.
    struct Seen {
        int id = 0;
        int state = 0;
        bool ours = false;
    } seen;
    const auto endOfGroup = [&] {
        if (seen.ours && seen.id > 0) {
            search.outcome = JobSearch::Outcome::Found;
            search.jobId = seen.id;
            search.state = seen.state;
        }
        seen = Seen{};
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
         attribute = ippNextAttribute(response)) {
        const char* name = ippGetName(attribute);
        if (name == nullptr) {
            endOfGroup();
        } else if (qstrcmp(name, "job-id") == 0) {
            seen.id = ippGetInteger(attribute, 0);
        } else if (qstrcmp(name, "job-state") == 0) {
            seen.state = ippGetInteger(attribute, 0);
        } else if (qstrcmp(name, "job-uuid") == 0) {
            seen.ours = jobUuid == QLatin1String(ippGetString(attribute, 0, nullptr));
        }
    }
    endOfGroup();
    ippDelete(response);
    return search;
}

} // namespace

JobSearch findJobByUuid(const QString& queue, const QString& jobUuid, std::chrono::milliseconds timeout) {
    // The jobs not finished first: a listing of every job stops at the scheduler's first 500,
    // and a queue with more would hide a job just made among them.
    JobSearch search = findJobByUuidAmong(queue, jobUuid, timeout, "not-completed");
    if (search.outcome != JobSearch::Outcome::NotFound) {
        return search;
    }
    return findJobByUuidAmong(queue, jobUuid, timeout, "all");
}

QString newJobUuid() {
    return QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace printing
