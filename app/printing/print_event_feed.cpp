#include "print_event_feed.h"

#include <QDateTime>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace app {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

Json textOrNull(const QString& text) {
    return text.isEmpty() ? Json(nullptr) : Json(utf8(text));
}

Json reasonList(const QStringList& reasons) {
    Json list = Json::array();
    for (const QString& reason : reasons) {
        list.push_back(utf8(reason));
    }
    return list;
}

Json dataOf(const printing::PrintEvent& event) {
    using Kind = printing::PrintEvent::Kind;
    switch (event.kind) {
    case Kind::Job:
        return Json{{"jobId", event.jobId},
                    {"name", utf8(event.jobName)},
                    {"printer", utf8(event.printer)},
                    {"cupsName", utf8(event.cupsName)},
                    {"state", utf8(event.state)},
                    {"reasons", reasonList(event.reasons)},
                    {"message", textOrNull(event.message)},
                    {"pagesCompleted", event.pagesCompleted}};
    case Kind::Printer:
    case Kind::PrinterAdded:
    case Kind::PrinterRemoved:
        return Json{{"cupsName", utf8(event.cupsName)},
                    {"state", utf8(event.state)},
                    {"reasons", reasonList(event.reasons)},
                    {"accepting", event.accepting},
                    {"message", textOrNull(event.message)}};
    case Kind::Resubscribed:
        return Json{{"reason", utf8(event.reason)}, {"message", utf8(event.message)}};
    case Kind::Missed:
        return Json{{"message", utf8(event.message)}};
    }
    return Json::object();
}

QByteArray dump(const Json& json) {
    // Invalid UTF-8 from the scheduler becomes U+FFFD instead of an exception.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

} // namespace

PrintEventFeed::PrintEventFeed(printing::PrintService* service, QObject* parent,
                               printing::EventDemand* demand)
    : QObject(parent)
    , m_run(QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36))
    , m_demand(demand) {
    if (service != nullptr) {
        connect(service, &printing::PrintService::printEvent, this, &PrintEventFeed::add);
    }
}

PrintEventFeed::~PrintEventFeed() {
    // Streams still counted give their hold back with the feed.
    for (; m_openStreams > 0; --m_openStreams) {
        if (m_demand != nullptr) {
            m_demand->release();
        }
    }
}

void PrintEventFeed::streamOpened() {
    ++m_openStreams;
    if (m_demand != nullptr) {
        m_demand->hold();
    }
}

void PrintEventFeed::streamClosed() {
    if (m_openStreams == 0) {
        return;
    }
    --m_openStreams;
    if (m_demand != nullptr) {
        m_demand->release();
    }
}

void PrintEventFeed::add(const printing::PrintEvent& event) {
    FeedEvent entry;
    entry.id = m_run + '-' + QByteArray::number(m_next++);
    entry.type = event.typeName().toLatin1();
    entry.data = dump(dataOf(event));
    entry.event = event;
    m_kept.push_back(entry);
    while (qsizetype(m_kept.size()) > kCapacity) {
        m_kept.pop_front();
    }
    Q_EMIT eventAdded(entry);
}

FeedEvent PrintEventFeed::missed() const {
    FeedEvent entry;
    // Numbered just before the oldest kept event: a client that reconnects with it gets them all.
    const qint64 oldestKept = m_kept.empty() ? m_next : m_kept.front().id.mid(m_run.size() + 1).toLongLong();
    entry.id = m_run + '-' + QByteArray::number(oldestKept - 1);
    entry.type = "missed";
    entry.data = dump(
        Json{{"message", "Some events are no longer kept by the agent (it may have restarted). Your jobs "
                         "are: read them again with GET /v1/jobs (newest first) or GET /v1/jobs/{id}, and "
                         "the printers with GET /v1/printers. The kept events follow; after a restart "
                         "they begin with the state of every job that had not finished."}});
    return entry;
}

QList<FeedEvent> PrintEventFeed::since(const QByteArray& lastEventId) const {
    QList<FeedEvent> events;
    if (lastEventId.isEmpty()) {
        return events;
    }
    const qsizetype dash = lastEventId.lastIndexOf('-');
    bool numeric = false;
    const qint64 number = dash > 0 ? lastEventId.mid(dash + 1).toLongLong(&numeric) : 0;
    const bool thisRun = numeric && lastEventId.left(dash) == m_run && number < m_next;
    const qint64 oldestKept = m_kept.empty() ? m_next : m_kept.front().id.mid(m_run.size() + 1).toLongLong();
    // Nothing lost when the next event after the client's last is still kept (or not yet made).
    if (thisRun && number + 1 >= oldestKept) {
        for (const FeedEvent& event : m_kept) {
            if (event.id.mid(m_run.size() + 1).toLongLong() > number) {
                events.append(event);
            }
        }
        return events;
    }
    events.append(missed());
    events.append(QList<FeedEvent>(m_kept.cbegin(), m_kept.cend()));
    return events;
}

} // namespace app
