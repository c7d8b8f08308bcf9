#pragma once

#include "print_service/print_service.h"
#include "printing/event_demand.h"
#include "printing/print_events.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <deque>

namespace app {

/// One event as it goes out on the event stream: its id, its type and its JSON data.
struct FeedEvent {
    QByteArray id;   ///< "<run>-<number>": numbers count up within one run of the agent
    QByteArray type; ///< job, printer, printer-added, printer-removed, resubscribed, missed
    QByteArray data; ///< one line of JSON
    printing::PrintEvent event;
};

/// The events the print service reports, numbered, with the last few kept so that a client that
/// reconnects gets what it missed. Lives on the GUI thread.
class PrintEventFeed : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kCapacity = 500;

    /// Takes the events of `service` (may be null: add() only). Each open stream holds `demand`
    /// (may be null), so that the scheduler's events are followed while one is open.
    explicit PrintEventFeed(printing::PrintService* service, QObject* parent = nullptr,
                            printing::EventDemand* demand = nullptr);
    ~PrintEventFeed() override;
    PrintEventFeed(const PrintEventFeed&) = delete;
    PrintEventFeed& operator=(const PrintEventFeed&) = delete;

    /// Numbers and keeps the event and emits eventAdded().
    void add(const printing::PrintEvent& event);

    /// The kept events after `lastEventId`. When that id is not among them (too old, or from an
    /// earlier run of the agent), the list starts with a "missed" event followed by every kept
    /// event. An empty id gives nothing.
    [[nodiscard]] QList<FeedEvent> since(const QByteArray& lastEventId) const;

    /// Event streams that follow this feed now (the events route counts them against its limit).
    [[nodiscard]] int openStreams() const { return m_openStreams; }
    void streamOpened();
    void streamClosed();

Q_SIGNALS:
    void eventAdded(const app::FeedEvent& event);

private:
    [[nodiscard]] FeedEvent missed() const;

    QByteArray m_run;
    qint64 m_next = 1;
    std::deque<FeedEvent> m_kept; // oldest first
    int m_openStreams = 0;
    printing::EventDemand* m_demand;
};

} // namespace app

Q_DECLARE_METATYPE(app::FeedEvent)
