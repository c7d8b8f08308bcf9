#pragma once

#include "job_store.h"
#include "printing/event_demand.h"
#include "printing/event_subscription.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace host {

/// Follows the scheduler's notifications and passes on the events of this agent's own jobs and of
/// every queue. Lives on a thread of its own: a scheduler that does
/// not answer holds up no print. When the scheduler restarts, cannot be reached or forgets the
/// subscription, it subscribes again as soon as it can and posts a "resubscribed" event, since
/// what happened in between is lost; when the scheduler dropped events before they were read, it
/// posts a "missed" event. A queue's event is passed on only when what it reports changed.
///
/// It follows only while someone needs it: an event stream or a dashboard holding the demand, or
/// one of this agent's jobs unfinished. Once none has for `linger`, it cancels the subscription
/// and sends the scheduler nothing until the demand changes; when it follows again, it reads each
/// unfinished job once, so that what happened in between is not lost.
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
        /// How long it goes on after the last need ended: an event stream that reconnects at
        /// once finds its events still followed.
        std::chrono::milliseconds linger{5000};
    };

    /// Called on the forwarder's thread for each event to pass on.
    using Post = std::function<void(const printing::PrintEvent& event)>;

    /// Without `demand` it follows for as long as it lives.
    EventForwarder(Post post, JobStore& jobs, printing::EventDemand* demand, Options options,
                   QObject* parent = nullptr);
    ~EventForwarder() override;

    /// Subscribes and starts polling; call on the forwarder's thread.
    void start();

private:
    void tick();
    /// Someone may need the events now, or no longer.
    void demandChanged();
    /// True while someone needs the events, or the last need ended less than `linger` ago.
    [[nodiscard]] bool needed();
    /// Stops following: the subscription is cancelled, no timer runs.
    void pause();
    /// Reads each unfinished job once and passes on what changed while nobody followed.
    void catchUp();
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
    printing::EventDemand* m_demand;
    Options m_options;
    bool m_paused = false;
    bool m_catchUp = false; ///< read the unfinished jobs once the subscription is made
    std::optional<std::chrono::steady_clock::time_point> m_unneededSince;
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
/// `jobs` and `demand` (may be null) must outlive `owner`'s children.
void startPrintEvents(EventForwarder::Post post, JobStore& jobs, printing::EventDemand* demand,
                      QObject* owner, EventForwarder::Options options = EventForwarder::Options{});

} // namespace host
