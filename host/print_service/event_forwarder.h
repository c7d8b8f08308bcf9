#pragma once

#include "job_store.h"
#include "printing/event_subscription.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

namespace host {

/// Follows the scheduler's notifications and passes on the events of this agent's own jobs and of
/// every queue. Lives on a thread of its own: a scheduler that does
/// not answer holds up no print. When the scheduler restarts, cannot be reached or forgets the
/// subscription, it subscribes again as soon as it can and posts a "resubscribed" event, since
/// what happened in between is lost; when the scheduler dropped events before they were read, it
/// posts a "missed" event. A queue's event is passed on only when what it reports changed.
class EventForwarder : public QObject {
    Q_OBJECT
public:
    struct Options {
        /// Between polls while nothing happens; after a poll that brought events the next comes
        /// at busyInterval, so that a burst is read before the scheduler's few kept events roll
        /// over, and the wait doubles back to pollInterval once they stop.
        std::chrono::milliseconds pollInterval{1000};
        std::chrono::milliseconds busyInterval{100};
        std::chrono::milliseconds timeout{5000}; ///< each exchange with the scheduler
        /// How long the event of a job not (yet) known as ours is kept: the scheduler may report
        /// a job before its submission has finished and been recorded.
        std::chrono::milliseconds holdUnknownJobs{30000};
    };

    /// Called on the forwarder's thread for each event to pass on.
    using Post = std::function<void(const printing::PrintEvent& event)>;

    EventForwarder(Post post, JobStore& jobs, Options options, QObject* parent = nullptr);

    /// Subscribes and starts polling; call on the forwarder's thread.
    void start();

private:
    void tick();
    /// One step: subscribe, or read and pass on what the scheduler holds. True when it brought news.
    bool poll();
    void route(printing::PrintEvent event);
    void releaseHeld();
    void post(const printing::PrintEvent& event);
    void record(const StoredJob& job, const printing::PrintEvent& event);
    void lost(const QString& reason, const QString& error);
    void scheduleNext(bool busy);
    [[nodiscard]] bool changesPrinter(const printing::PrintEvent& event);

    Post m_post;
    JobStore& m_jobs;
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
    /// What each queue last reported, as posted: a repeat is not passed on.
    QHash<QString, printing::PrintEvent> m_printers;
};

/// Starts an EventForwarder on a thread owned by `owner`; `post` is called on that thread, and
/// `jobs` must outlive `owner`'s children.
void startPrintEvents(EventForwarder::Post post, JobStore& jobs, QObject* owner,
                      EventForwarder::Options options = EventForwarder::Options{});

} // namespace host
