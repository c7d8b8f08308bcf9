#include "cups_submission.h"

#include "cups_connection.h"

#include <cups/cups.h>

#include <algorithm>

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

// Create-Job made here rather than by cupsCreateJob(), which first looks the queue up among the
// destinations: one round trip more, and a missing queue then reads "No such file or directory".
int createJob(http_t* http, const QByteArray& queue, const QByteArray& title, const Options& options) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.constData());
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (!title.isEmpty()) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.constData());
    }
    cupsEncodeOptions2(request, options.count, options.list, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, options.count, options.list, IPP_TAG_JOB);
    const QByteArray resource = "/printers/" + queue;
    ipp_t* response = cupsDoRequest(http, request, resource.constData());
    int jobId = 0;
    if (response != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            jobId = ippGetInteger(id, 0);
        }
    }
    ippDelete(response);
    return jobId;
}

// The job's job-uuid (Create-Job's answer does not carry it); empty when the scheduler does not
// say: the job goes on all the same, told apart by its id alone.
QString jobUuid(CupsConnection& cups, int jobId) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-uuid");
    ipp_t* response = cups.doRequest(request, "/");
    QString uuid;
    if (ipp_attribute_t* attribute = ippFindAttribute(response, "job-uuid", IPP_TAG_URI)) {
        uuid = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
    }
    ippDelete(response);
    return uuid;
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
    } else {
        result.failure = SubmissionResult::Failure::Refused;
        result.error = lastCupsError(queue);
    }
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
    CupsConnection cups(timeout);
    if (!cups) {
        fail(result, cups, {});
        return result;
    }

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

    const QByteArray queue = ticket.queue.toUtf8();
    const QByteArray title = ticket.jobName.toUtf8();
    cups.beginExchange();
    const int jobId = createJob(cups.http(), queue, title, options);
    if (jobId <= 0) {
        fail(result, cups, queue);
        return result;
    }
    result.jobUuid = jobUuid(cups, jobId);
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
                result.error = QStringLiteral("The scheduler stopped taking the document: ") + result.error;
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

} // namespace printing
