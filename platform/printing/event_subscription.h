#pragma once

#include "print_events.h"

#include <QList>
#include <QString>

#include <chrono>

using http_t = struct _http_s;

namespace printing {

/// A subscription to the scheduler's own notifications for the job and queue events of every
/// queue (IPP Create-Printer-Subscriptions on the whole server, pulled with Get-Notifications,
/// the "ippget" method). CUPS answers Get-Notifications at once even when asked to wait, so the
/// owner polls. Uses a connection of its own with a deadline on the connect and on every
/// exchange. Blocking: use it from one thread.
class EventSubscription {
public:
    struct Options {
        std::chrono::milliseconds timeout{5000}; ///< connect, and each request and answer
        int leaseSeconds = 600;                  ///< renewed once half of it has passed
    };

    enum class Outcome {
        Events,    ///< the scheduler answered (events may be empty)
        Lost,      ///< it could not be reached or did not answer in time
        Restarted, ///< it dropped our connection (it stopped or restarted)
        Lapsed,    ///< it no longer knows the subscription (expired, cancelled, state lost)
    };
    struct Poll {
        Outcome outcome = Outcome::Lost;
        /// In the scheduler's order. Job events carry the job id, name, queue, state, reasons and
        /// the scheduler's text; `printer` (the display name) is left empty.
        QList<PrintEvent> events;
        /// Events the scheduler dropped before this poll read them: it keeps a few (MaxEvents,
        /// 100 by default) for each subscription and lets the oldest go. Seen as a gap in its
        /// sequence numbers.
        int dropped = 0;
        QString error;
    };

    explicit EventSubscription(Options options);
    EventSubscription();
    /// Cancels the subscription (within the deadline; silent when it cannot).
    ~EventSubscription();
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    /// Makes a new subscription (cancelling the old one, if any). False with `error` set when the
    /// scheduler refused or could not be reached.
    bool subscribe(QString* error = nullptr);
    /// Stops it at the scheduler.
    void cancel();
    [[nodiscard]] bool isActive() const { return m_id > 0; }
    [[nodiscard]] int id() const { return m_id; }

    /// The events since the last poll; renews the lease when it is due. Any outcome other than
    /// Events leaves the subscription inactive: subscribe() again.
    Poll poll();

private:
    http_t* connection(QString* error);
    void disconnect();
    bool renewIfDue();

    Options m_options;
    http_t* m_http = nullptr;
    int m_id = 0;
    int m_nextSequence = 1;
    std::chrono::steady_clock::time_point m_renewAt;
};

} // namespace printing
