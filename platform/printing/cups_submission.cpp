#include "cups_submission.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace printing {

namespace {

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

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

// Gives up the first time the scheduler has been silent for the whole time limit.
int giveUp(http_t* /*http*/, void* /*data*/) {
    return 0;
}

Connection connectToScheduler(int timeoutMs, QString& error) {
    const char* server = cupsServer();
    http_t* http =
        httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs, nullptr);
    if (http == nullptr) {
        const int code = errno;
        error = QStringLiteral("Unable to connect to the CUPS scheduler at %1: %2")
                    .arg(QString::fromUtf8(server), QString::fromUtf8(std::strerror(code)));
        return {};
    }
    httpSetTimeout(http, timeoutMs / 1000.0, giveUp, nullptr);
    return Connection(http);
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

// On a fresh connection: the one the job was sent on may be in the middle of a request body.
void cancelJob(const QByteArray& queue, int jobId, int timeoutMs) {
    QString ignored;
    if (Connection http = connectToScheduler(timeoutMs, ignored)) {
        cupsCancelJob2(http.get(), queue.constData(), jobId, 0);
    }
}

} // namespace

SubmissionResult submitJob(const JobTicket& ticket, const DocumentWriter& writer) {
    SubmissionResult result;
    if (ticket.queue.isEmpty()) {
        result.error = QStringLiteral("No queue named");
        return result;
    }
    Connection http = connectToScheduler(ticket.timeoutMs, result.error);
    if (!http) {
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
    const int jobId = createJob(http.get(), queue, title, options);
    if (jobId <= 0) {
        result.error = lastCupsError(queue);
        return result;
    }

    if (cupsStartDocument(http.get(), queue.constData(), jobId, title.constData(),
                          ticket.documentFormat.constData(), 1) != HTTP_STATUS_CONTINUE) {
        result.error = lastCupsError(queue);
        http.reset();
        cancelJob(queue, jobId, ticket.timeoutMs);
        return result;
    }

    bool sinkFailed = false;
    const DocumentSink sink = [&](const char* data, std::size_t size) {
        if (sinkFailed) {
            return false;
        }
        if (size > 0 && cupsWriteRequestData(http.get(), data, size) != HTTP_STATUS_CONTINUE) {
            sinkFailed = true;
        }
        return !sinkFailed;
    };
    const bool written = writer(sink);
    if (!written || sinkFailed) {
        result.error =
            sinkFailed ? QStringLiteral("The scheduler stopped taking the document: ") + lastCupsError(queue)
                       : QStringLiteral("The document could not be produced");
        // Closing mid-body aborts the request; the job is then cancelled on a connection of its own.
        http.reset();
        cancelJob(queue, jobId, ticket.timeoutMs);
        return result;
    }

    if (cupsFinishDocument(http.get(), queue.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        result.error = lastCupsError(queue);
        http.reset();
        cancelJob(queue, jobId, ticket.timeoutMs);
        return result;
    }
    result.jobId = jobId;
    return result;
}

SubmissionResult submitJob(const JobTicket& ticket, QByteArrayView document) {
    return submitJob(ticket, [document](const DocumentSink& sink) {
        // Pieces of a bounded size keep each write within the connection's time limit.
        constexpr qsizetype kPiece = 1 << 16;
        for (qsizetype at = 0; at < document.size(); at += kPiece) {
            if (!sink(document.data() + at,
                      static_cast<std::size_t>(std::min(kPiece, document.size() - at)))) {
                return false;
            }
        }
        return true;
    });
}

} // namespace printing
