/*
 * Follows the scheduler's job and printer events through an IPP pull subscription. subscribe()
 * creates it on a kept connection, and each poll() then fetches what has happened since the last
 * one, turns the answer's event groups into PrintEvent values and extends the lease when that is
 * due. The subscription id, the next expected sequence number and the renewal time carry over from
 * one poll to the next. Once a poll ends in anything but Events the id is cleared, and subscribe()
 * has to be called again before polling can go on.
 */
#include "event_subscription.h"

#include "job_states.h"

#include <algorithm>
#include <cups/cups.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace printing {

namespace {

// Owns responses only. Requests stay raw pointers because cupsDoRequest() frees the request it is
// given, so wrapping one would free it twice.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPointer = std::unique_ptr<ipp_t, IppDeleter>;

// Job and queue changes; job-progress (pages printed) is left out: it is not a change of state.
constexpr const char* kEvents[] = {"job-created",    "job-state-changed",     "job-completed",
                                   "job-stopped",    "printer-state-changed", "printer-added",
                                   "printer-deleted"};

// libcups calls this when the time set with httpSetTimeout() runs out; a non-zero return would
// make it wait for another such period.
int giveUp(http_t* /*http*/, void* /*data*/) {
    return 0; // past the deadline: stop waiting
}

// The URI names no queue, so a subscription made with it covers the whole scheduler. Callers add
// further operation attributes before any subscription attributes, since the groups of an IPP
// message follow in that order.
ipp_t* newRequest(ipp_op_t operation) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

// An event without a printer-state leaves readEvent()'s value at 0, which comes out as "unknown".
QString printerStateName(int state) {
    switch (state) {
    case IPP_PSTATE_IDLE:
        return QStringLiteral("idle");
    case IPP_PSTATE_PROCESSING:
        return QStringLiteral("processing");
    case IPP_PSTATE_STOPPED:
        return QStringLiteral("stopped");
    default:
        return QStringLiteral("unknown");
    }
}

// A missing attribute gives an empty list, and so does IPP's explicit "none"; readers need to test
// for emptiness only.
QStringList keywords(ipp_attribute_t* attribute) {
    QStringList list;
    for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
        const QString keyword = QString::fromUtf8(ippGetString(attribute, i, nullptr));
        if (keyword != QLatin1String("none")) {
            list.append(keyword);
        }
    }
    return list;
}

// One event group of a Get-Notifications answer: the attributes from `first` up to the next
// separator. Its kind comes from notify-subscribed-event.
std::optional<PrintEvent> readEvent(ipp_t* response, ipp_attribute_t*& attribute, int& sequence) {
    // Values are gathered first and judged after the loop, so the order of the attributes within a
    // group does not matter.
    QString subscribed;
    int jobId = 0;
    int jobState = 0;
    int printerState = 0;
    PrintEvent event;
    QStringList jobReasons;
    QStringList printerReasons;
    // A separator between groups is an attribute without a name, which ends the loop. `attribute`
    // is the caller's own cursor and is left on that separator, or null at the end of the answer.
    for (; attribute != nullptr && ippGetName(attribute) != nullptr; attribute = ippNextAttribute(response)) {
        const QByteArray name = ippGetName(attribute);
        if (name == "notify-subscribed-event") {
            subscribed = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (name == "notify-sequence-number") {
            sequence = ippGetInteger(attribute, 0);
        } else if (name == "notify-text") {
            event.message = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (name == "printer-name") {
            event.cupsName = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (name == "printer-state") {
            printerState = ippGetInteger(attribute, 0);
        } else if (name == "printer-state-reasons") {
            printerReasons = keywords(attribute);
        } else if (name == "printer-is-accepting-jobs") {
            event.accepting = ippGetBoolean(attribute, 0) != 0;
        } else if (name == "notify-job-id") {
            jobId = ippGetInteger(attribute, 0);
        } else if (name == "job-state") {
            jobState = ippGetInteger(attribute, 0);
        } else if (name == "job-state-reasons") {
            jobReasons = keywords(attribute);
        } else if (name == "job-name") {
            event.jobName = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (name == "job-impressions-completed") {
            event.pagesCompleted = std::max(0, ippGetInteger(attribute, 0));
        }
    }
    // The printer's state and reasons are left out of a job event, whose state and reasons are the
    // job's. An event without a usable job id is dropped, but its sequence number has already
    // reached the caller, so poll() still counts past it.
    if (subscribed.startsWith(QLatin1String("job-"))) {
        if (jobId <= 0) {
            return std::nullopt;
        }
        event.kind = PrintEvent::Kind::Job;
        event.jobId = jobId;
        event.state = jobStateName(jobState);
        event.reasons = printing::jobReasons(jobReasons, event.state);
        return event;
    }
    // The two exact names are tested before the general prefix, which would match them as well.
    if (subscribed == QLatin1String("printer-added")) {
        event.kind = PrintEvent::Kind::PrinterAdded;
    } else if (subscribed == QLatin1String("printer-deleted")) {
        event.kind = PrintEvent::Kind::PrinterRemoved;
    } else if (subscribed.startsWith(QLatin1String("printer-"))) {
        event.kind = PrintEvent::Kind::Printer; // state changed, stopped, restarted, shut down
    } else {
        return std::nullopt;
    }
    event.state = printerStateName(printerState);
    event.reasons = printerReasons;
    return event;
}

// True when the scheduler has closed our kept-alive connection: it stopped or restarted since
// the last exchange. libcups would quietly reconnect, and the restart would go unnoticed.
bool closedByPeer(http_t* http) {
    const int fd = httpGetFd(http);
    if (fd < 0) {
        return true;
    }
    pollfd entry{fd, POLLIN, 0};
    // A timeout of zero only looks and never waits. Nothing to read means an idle connection,
    // which counts as open.
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    if ((entry.revents & (POLLERR | POLLHUP)) != 0) {
        return true;
    }
    char byte = 0;
    // An orderly close makes the socket readable with nothing in it, so recv() returns 0. Peeking
    // leaves a real byte in place for libcups, and the errno values excluded here are passing
    // conditions, not a broken connection.
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

EventSubscription::EventSubscription(Options options)
    : m_options(options) {}

EventSubscription::EventSubscription()
    : EventSubscription(Options{}) {}

// cancel() goes first because it sends its request over the connection that disconnect() closes.
// It can block for as long as the scheduler takes to answer, within the timeout.
EventSubscription::~EventSubscription() {
    cancel();
    disconnect();
}

// Connects on first use and hands out the same handle until disconnect() clears it. `error` may be
// null.
http_t* EventSubscription::connection(QString* error) {
    if (m_http != nullptr) {
        return m_http;
    }
    const int timeoutMs = int(m_options.timeout.count());
    m_http =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs, nullptr);
    if (m_http == nullptr) {
        if (error != nullptr) {
            *error =
                QStringLiteral("CUPS scheduler unavailable: ") + QString::fromUtf8(cupsLastErrorString());
        }
        return nullptr;
    }
    // httpConnect2() takes milliseconds and bounds the connecting; this takes seconds and bounds
    // the later waits, so 2500 becomes 2.5.
    httpSetTimeout(m_http, timeoutMs / 1000.0, giveUp, nullptr);
    return m_http;
}

// Leaves m_id alone: a caller that gives up the subscription along with the connection clears it
// itself, as poll() does.
void EventSubscription::disconnect() {
    if (m_http != nullptr) {
        httpClose(m_http);
        m_http = nullptr;
    }
}

// Cancelling first keeps this object to one subscription and sets m_id to 0, so after a failure
// here poll() answers Lapsed.
bool EventSubscription::subscribe(QString* error) {
    cancel();
    http_t* http = connection(error);
    if (http == nullptr) {
        return false;
    }
    ipp_t* request = newRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", int(std::size(kEvents)),
                  nullptr, kEvents);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  m_options.leaseSeconds);
    const IppPointer response(cupsDoRequest(http, request, "/"));
    ipp_attribute_t* id =
        response ? ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
    // Statuses up to OK_EVENTS_COMPLETE are IPP's successes. The id is checked too, because
    // nothing could be polled, renewed or cancelled without it.
    if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE || id == nullptr) {
        if (error != nullptr) {
            *error = QString::fromUtf8(cupsLastErrorString());
        }
        disconnect();
        return false;
    }
    m_id = ippGetInteger(id, 0);
    // Sequence numbers start at 1 for each new subscription, so a number kept from the former one
    // would be wrong here.
    m_nextSequence = 1;
    // Renewal falls due at half the lease: with 600 seconds, from 300 seconds on. That leaves the
    // other half for a poll to come along and do it.
    m_renewAt = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.leaseSeconds / 2);
    return true;
}

void EventSubscription::cancel() {
    if (m_id <= 0) {
        return;
    }
    // The id is taken out before anything can fail, so the subscription counts as gone on every
    // path below.
    const int id = std::exchange(m_id, 0);
    if (m_http == nullptr || closedByPeer(m_http)) {
        return; // a scheduler that restarted keeps it until its lease ends; nothing to wait for
    }
    ipp_t* request = newRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    const IppPointer response(cupsDoRequest(m_http, request, "/"));
    if (!response) {
        disconnect();
    }
}

// Runs only from poll(), so polls must come more often than every half lease for the renewal to be
// in time. It uses m_http directly and relies on poll() having just had an answer on it.
bool EventSubscription::renewIfDue() {
    if (std::chrono::steady_clock::now() < m_renewAt) {
        return true;
    }
    ipp_t* request = newRequest(IPP_OP_RENEW_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", m_id);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  m_options.leaseSeconds);
    const IppPointer response(cupsDoRequest(m_http, request, "/"));
    if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        return false;
    }
    m_renewAt = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.leaseSeconds / 2);
    return true;
}

EventSubscription::Poll EventSubscription::poll() {
    Poll result;
    if (m_id <= 0) {
        result.outcome = Outcome::Lapsed;
        result.error = QStringLiteral("No subscription");
        return result;
    }
    // Has to come before connection(), which would hand back the closed handle as if it were still
    // good.
    if (m_http != nullptr && closedByPeer(m_http)) {
        disconnect();
        m_id = 0;
        result.outcome = Outcome::Restarted;
        result.error = QStringLiteral("The scheduler closed the connection");
        return result;
    }
    http_t* http = connection(&result.error);
    if (http == nullptr) {
        m_id = 0;
        result.outcome = Outcome::Lost;
        return result;
    }
    ipp_t* request = newRequest(IPP_OP_GET_NOTIFICATIONS);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", m_id);
    // Asks for events from this number on, so those already read are not wanted again.
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", m_nextSequence);
    const IppPointer response(cupsDoRequest(http, request, "/"));
    const ipp_status_t status = cupsLastError();
    if (!response) {
        result.outcome = Outcome::Lost;
        result.error = QString::fromUtf8(cupsLastErrorString());
        disconnect();
        m_id = 0;
        return result;
    }
    // The scheduler did answer, so only the subscription is given up; the connection stays open
    // for the next subscribe().
    if (status == IPP_STATUS_ERROR_NOT_FOUND || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        result.outcome = Outcome::Lapsed;
        result.error = QString::fromUtf8(cupsLastErrorString());
        m_id = 0;
        return result;
    }
    result.outcome = Outcome::Events;
    // Each event is one group of the answer, after the operation group.
    ipp_attribute_t* attribute = ippFirstAttribute(response.get());
    // The position is kept inside the response: this loop, readEvent() and the step past the
    // separator all move the same cursor. An answer without events runs it to null, and the loop
    // below is skipped.
    while (attribute != nullptr && ippGetGroupTag(attribute) != IPP_TAG_EVENT_NOTIFICATION) {
        attribute = ippNextAttribute(response.get());
    }
    while (attribute != nullptr) {
        int sequence = 0;
        if (std::optional<PrintEvent> event = readEvent(response.get(), attribute, sequence)) {
            result.events.append(std::move(*event));
        }
        // A jump in the numbers tells how many events were missed: with 5 expected and 8 read, 5,
        // 6 and 7 are added to `dropped` and 9 is expected next. A group without a number leaves
        // `sequence` at 0 and changes nothing.
        if (sequence > m_nextSequence) {
            result.dropped += sequence - m_nextSequence;
        }
        if (sequence >= m_nextSequence) {
            m_nextSequence = sequence + 1;
        }
        if (attribute != nullptr) {
            // Without this step readEvent() would stop at the same nameless separator each time
            // and the loop would not end.
            attribute = ippNextAttribute(response.get()); // past the separator
        }
    }
    // Events read above stay in the result when the renewal fails, so a Lapsed answer can still
    // carry some.
    if (!renewIfDue()) {
        result.outcome = Outcome::Lapsed;
        result.error = QString::fromUtf8(cupsLastErrorString());
        m_id = 0;
    }
    return result;
}

} // namespace printing
