#include "event_forwarder.h"

#include "job_tracking.h"
#include "print_service_thread.h"
#include "printing/job_states.h"
#include "runtime/logging.h"

#include <algorithm>
#include <utility>

namespace host {

namespace {

// Held events of unknown jobs are few (other people's jobs for a moment); a bound keeps a busy
// print server from growing the list.
constexpr std::size_t kMaxHeld = 1000;

QString resubscribedMessage(const QString& reason) {
    if (reason == QLatin1String("scheduler-restarted")) {
        return QStringLiteral(
            "The CUPS scheduler restarted; events are followed again, and changes while it was away "
            "may be missing.");
    }
    if (reason == QLatin1String("subscription-lapsed")) {
        return QStringLiteral(
            "The CUPS scheduler dropped the event subscription; events are followed again, and "
            "changes in between may be missing.");
    }
    return QStringLiteral(
        "The CUPS scheduler can be reached again; events are followed again, and changes while it "
        "was unreachable may be missing.");
}

} // namespace

EventForwarder::EventForwarder(Post post, JobStore& jobs, printing::EventDemand* demand, Options options,
                               QObject* parent)
    : QObject(parent)
    , m_post(std::move(post))
    , m_jobs(jobs)
    , m_demand(demand)
    , m_options(options)
    , m_subscription(printing::EventSubscription::Options{options.timeout, 600}) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(m_options.pollInterval);
    connect(&m_timer, &QTimer::timeout, this, &EventForwarder::tick);
    if (m_demand != nullptr) {
        // Called on whichever thread changed the demand: handed to this one.
        m_demand->setOnChange([this] {
            QMetaObject::invokeMethod(this, &EventForwarder::demandChanged, Qt::QueuedConnection);
        });
    }
}

EventForwarder::~EventForwarder() {
    if (m_demand != nullptr) {
        m_demand->setOnChange({}); // waits for a call under way: none comes after this
    }
}

void EventForwarder::start() {
    tick();
}

bool EventForwarder::needed() {
    if (m_demand == nullptr || m_demand->held() || m_jobs.hasUnfinished()) {
        m_unneededSince.reset();
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_unneededSince) {
        m_unneededSince = now;
    }
    return now - *m_unneededSince < m_options.linger;
}

void EventForwarder::demandChanged() {
    if (m_paused) {
        if (!needed()) {
            return;
        }
        m_paused = false;
        m_catchUp = true;
        tick();
    } else if (!m_timer.isActive()) {
        tick();
    }
}

void EventForwarder::pause() {
    // Nothing to read, and nobody to tell: the scheduler keeps no subscription for an idle agent,
    // and is sent no request until someone needs the events again.
    m_timer.stop();
    m_subscription.cancel();
    m_paused = true;
    m_everSubscribed = false; // a deliberate stop: no "resubscribed" event when it follows again
    m_lostReason.clear();
    m_printers.clear();
    releaseHeld();
    m_held.clear();
    qCDebug(lcPrint) << "No event stream, dashboard or unfinished job: CUPS events no longer followed";
}

void EventForwarder::catchUp() {
    for (const StoredJob& job : m_jobs.unfinished()) {
        if (job.id == 0) {
            continue; // an intent: its submission records the id, and the events follow it
        }
        const printing::JobStatus status = printing::jobStatus(job.id, m_options.timeout);
        if (status.lookup == printing::JobStatus::Lookup::Unavailable ||
            status.lookup == printing::JobStatus::Lookup::Failed) {
            return; // the subscription's events, or a job read, tell later
        }
        printing::PrintEvent event;
        event.kind = printing::PrintEvent::Kind::Job;
        event.jobId = job.id;
        event.jobName = job.name;
        event.printer = job.printer;
        event.cupsName = job.queue;
        if (status.lookup == printing::JobStatus::Lookup::NotFound ||
            (!job.uuid.isEmpty() && !status.uuid.isEmpty() && job.uuid != status.uuid)) {
            // Gone while nobody followed: never left unfinished, which would keep the poll going.
            const JobUpdate lost = lostJobUpdate();
            (void)m_jobs.update(job.key, lost);
            event.state = lost.state;
            event.message = lost.message;
            event.pagesCompleted = job.pagesCompleted;
            post(event);
            continue;
        }
        if (status.state == job.state && status.reasons == job.reasons && status.message == job.message &&
            status.impressionsCompleted == job.pagesCompleted) {
            continue;
        }
        event.state = status.state;
        event.reasons = status.reasons;
        event.message = status.message;
        event.pagesCompleted = status.impressionsCompleted;
        route(std::move(event));
    }
}

void EventForwarder::scheduleNext(bool busy) {
    const auto idle = std::chrono::milliseconds(m_timer.interval());
    m_timer.setInterval(busy ? m_options.busyInterval : std::min(idle * 2, m_options.pollInterval));
    m_timer.start();
}

void EventForwarder::tick() {
    if (!needed()) {
        pause();
        return;
    }
    scheduleNext(poll());
}

bool EventForwarder::poll() {
    if (!m_subscription.isActive()) {
        QString error;
        if (!m_subscription.subscribe(&error)) {
            if (!m_reportedFailure) {
                qCWarning(lcPrint).noquote() << "Cannot subscribe to the CUPS scheduler's events:" << error;
                m_reportedFailure = true;
            }
            if (m_lostReason.isEmpty() && m_everSubscribed) {
                m_lostReason = QStringLiteral("scheduler-unreachable");
            }
            return false;
        }
        m_reportedFailure = false;
        if (m_everSubscribed) {
            printing::PrintEvent event;
            event.kind = printing::PrintEvent::Kind::Resubscribed;
            event.reason = m_lostReason.isEmpty() ? QStringLiteral("scheduler-unreachable") : m_lostReason;
            event.message = resubscribedMessage(event.reason);
            m_printers.clear();
            post(event);
        }
        m_everSubscribed = true;
        m_lostReason.clear();
        if (std::exchange(m_catchUp, false)) {
            catchUp();
        }
        return false;
    }
    printing::EventSubscription::Poll answer = m_subscription.poll();
    switch (answer.outcome) {
    case printing::EventSubscription::Outcome::Events:
        releaseHeld();
        if (answer.dropped > 0) {
            // Said before the events that follow the gap: a client re-reads, then goes on.
            qCInfo(lcPrint).noquote()
                << QStringLiteral("The CUPS scheduler dropped %1 events before they were read")
                       .arg(answer.dropped);
            printing::PrintEvent missed;
            missed.kind = printing::PrintEvent::Kind::Missed;
            missed.message =
                QStringLiteral("The CUPS scheduler dropped %1 events before the agent could read them. Read "
                               "your jobs again with GET /v1/jobs (newest first) or GET /v1/jobs/{id}, and "
                               "the printers with GET /v1/printers; the events that follow are complete.")
                    .arg(answer.dropped);
            post(missed);
            m_printers.clear(); // what a queue reported last is no longer known
        }
        for (printing::PrintEvent& event : answer.events) {
            route(std::move(event));
        }
        return !answer.events.isEmpty() || answer.dropped > 0;
    case printing::EventSubscription::Outcome::Restarted:
        lost(QStringLiteral("scheduler-restarted"), answer.error);
        return poll(); // subscribe again at once: the scheduler may already be back
    case printing::EventSubscription::Outcome::Lapsed:
        lost(QStringLiteral("subscription-lapsed"), answer.error);
        return poll();
    case printing::EventSubscription::Outcome::Lost:
        lost(QStringLiteral("scheduler-unreachable"), answer.error);
        return false;
    }
    return false;
}

void EventForwarder::lost(const QString& reason, const QString& error) {
    qCInfo(lcPrint).noquote() << "CUPS event subscription lost (" + reason + "):" << error;
    if (m_lostReason.isEmpty()) {
        m_lostReason = reason;
    }
}

// A queue's event says its state, reasons, whether it accepts jobs and its message; several
// notifications in a row often say the same (a print makes one per step), and only a change is news.
bool EventForwarder::changesPrinter(const printing::PrintEvent& event) {
    using Kind = printing::PrintEvent::Kind;
    if (event.kind == Kind::PrinterRemoved) {
        m_printers.remove(event.cupsName);
        return true;
    }
    if (event.kind != Kind::Printer && event.kind != Kind::PrinterAdded) {
        return true;
    }
    const auto last = m_printers.constFind(event.cupsName);
    const bool same = last != m_printers.cend() && event.kind == Kind::Printer &&
                      last->state == event.state && last->reasons == event.reasons &&
                      last->accepting == event.accepting && last->message == event.message;
    m_printers.insert(event.cupsName, event);
    return !same;
}

void EventForwarder::route(printing::PrintEvent event) {
    if (event.kind != printing::PrintEvent::Kind::Job) {
        if (changesPrinter(event)) {
            post(event);
        }
        return;
    }
    // Events of a job already held wait behind them, so that one job's events keep their order.
    const bool behindHeld = std::any_of(m_held.cbegin(), m_held.cend(), [&event](const Held& held) {
        return held.event.jobId == event.jobId;
    });
    if (!behindHeld) {
        if (const std::optional<StoredJob> job = m_jobs.find(event.jobId)) {
            record(*job, event);
            event.printer = job->printer;
            event.cupsName = job->queue;
            post(event);
            return;
        }
    }
    if (m_held.size() >= kMaxHeld) {
        m_held.pop_front();
    }
    m_held.push_back({std::move(event), std::chrono::steady_clock::now() + m_options.holdUnknownJobs});
}

// The store follows the scheduler's word, so that a read after a restart starts from the last
// state reported. A job already lost or finished keeps what it has.
void EventForwarder::record(const StoredJob& job, const printing::PrintEvent& event) {
    if (job.finished() || event.state.isEmpty() ||
        (job.state == event.state && job.reasons == event.reasons && job.message == event.message &&
         job.pagesCompleted == event.pagesCompleted)) {
        return;
    }
    JobUpdate update{event.state, event.reasons, event.message, job.completedAt, event.pagesCompleted};
    StoredJob after = job;
    after.state = event.state;
    if (update.completedAt.isNull() && after.finished()) {
        update.completedAt = QDateTime::currentDateTimeUtc();
    }
    (void)m_jobs.update(job.key, update);
}

void EventForwarder::releaseHeld() {
    const auto now = std::chrono::steady_clock::now();
    std::deque<Held> waiting;
    for (Held& held : m_held) {
        const bool blocked = std::any_of(waiting.cbegin(), waiting.cend(), [&held](const Held& earlier) {
            return earlier.event.jobId == held.event.jobId;
        });
        if (!blocked) {
            if (const std::optional<StoredJob> job = m_jobs.find(held.event.jobId)) {
                record(*job, held.event);
                held.event.printer = job->printer;
                held.event.cupsName = job->queue;
                post(held.event);
                continue;
            }
        }
        if (held.until > now) {
            waiting.push_back(std::move(held)); // not ours, or not recorded yet
        }
    }
    m_held = std::move(waiting);
}

void EventForwarder::post(const printing::PrintEvent& event) {
    m_post(event);
}

void startPrintEvents(EventForwarder::Post post, JobStore& jobs, printing::EventDemand* demand,
                      QObject* owner, EventForwarder::Options options) {
    auto* thread = new PrintServiceThread(owner);
    QObject* context = thread->context();
    // Made on its own thread, as a child of the thread's context: it goes when the thread ends.
    QMetaObject::invokeMethod(
        context,
        [post = std::move(post), &jobs, demand, context, options] {
            auto* forwarder = new EventForwarder(post, jobs, demand, options, context);
            forwarder->start();
        },
        Qt::QueuedConnection);
}

} // namespace host
