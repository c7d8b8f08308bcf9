#pragma once

#include "printing/event_subscription.h"
#include "runtime/binary_messenger.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>

namespace host {

/// Follows the scheduler's notifications and posts, on the print events channel, the events of
/// this agent's own jobs and of every queue. Lives on a thread of its own: a scheduler that does
/// not answer holds up no print. When the scheduler restarts, cannot be reached or forgets the
/// subscription, it subscribes again as soon as it can and posts a "resubscribed" event, since
/// what happened in between is lost.
class EventForwarder : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds pollInterval{1000};
        std::chrono::milliseconds timeout{5000}; ///< each exchange with the scheduler
        /// How long the event of a job not (yet) known as ours is kept: the scheduler may report
        /// a job before its submission has finished and been recorded.
        std::chrono::milliseconds holdUnknownJobs{30000};
    };

    EventForwarder(runtime::BinaryMessenger* messenger, Options options, QObject* parent = nullptr);

    /// Subscribes and starts polling; call on the forwarder's thread.
    void start();

private:
    void tick();
    void route(printing::PrintEvent event);
    void releaseHeld();
    void post(const printing::PrintEvent& event);
    void lost(const QString& reason, const QString& error);

    QPointer<runtime::BinaryMessenger> m_messenger;
    Options m_options;
    printing::EventSubscription m_subscription;
    QTimer m_timer;
    bool m_everSubscribed = false;
    bool m_reportedFailure = false;
    QString m_lostReason;
    struct Held {
        printing::PrintEvent event;
        std::chrono::steady_clock::time_point until;
    };
    std::deque<Held> m_held;
};

/// Starts an EventForwarder for `messenger` on a thread owned by `owner`.
void startPrintEvents(runtime::BinaryMessenger* messenger, QObject* owner,
                      EventForwarder::Options options = EventForwarder::Options{});

} // namespace host
