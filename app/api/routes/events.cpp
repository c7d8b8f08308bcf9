/*
 * Answers a client with a long-lived event stream. The handler checks the feed and the number of
 * open streams, then ties the response's stream to a session object that goes on living after the
 * handler has returned. The session writes the replayed events first and then forwards each new
 * one as the feed signals it. It raises the feed's count of open streams when built and lowers it
 * when destroyed, which is what the limit relies on.
 */
#include "events.h"

#include "app/api/routes/route_support.h"
#include "app/printing/print_event_feed.h"
#include "http/response_stream.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace app {

namespace {

QByteArray frame(const FeedEvent& event) {
    return "id: " + event.id + "\nevent: " + event.type + "\ndata: " + event.data + "\n\n";
}

/// Writes one client's stream: what it missed, then every new event, and a comment line when
/// idle. Ends itself when the connection goes.
class EventStreamSession : public QObject {
public:
    EventStreamSession(std::shared_ptr<http::ResponseStream> stream, PrintEventFeed* feed,
                       const QList<FeedEvent>& replay)
        : m_stream(std::move(stream))
        , m_feed(feed) {
        feed->streamOpened();
        // "retry" tells EventSource-like clients how soon to reconnect.
        QByteArray opening = "retry: 2000\n\n";
        // No co_await lies between reading the replay and connecting below, so an event added on
        // this thread is neither missed nor sent twice.
        for (const FeedEvent& event : replay) {
            opening += frame(event);
        }
        m_stream->write(opening);
        connect(feed, &PrintEventFeed::eventAdded, this, [this](const FeedEvent& event) {
            m_stream->write(frame(event));
            // Starting a running timer restarts it, so the comment line goes out only after a full
            // interval without events.
            m_keepAlive.start();
        });
        m_keepAlive.setInterval(kEventKeepAlive);
        connect(&m_keepAlive, &QTimer::timeout, this, [this] { m_stream->write(": keep-alive\n\n"); });
        m_keepAlive.start();
        // The session has no parent; this connection is what frees it and gives its place under
        // the limit back.
        connect(m_stream.get(), &http::ResponseStream::closed, this, &QObject::deleteLater);
    }
    ~EventStreamSession() override {
        // Null once the feed is destroyed, which may happen before the client leaves.
        if (m_feed) {
            m_feed->streamClosed();
        }
    }
    EventStreamSession(const EventStreamSession&) = delete;
    EventStreamSession& operator=(const EventStreamSession&) = delete;

private:
    std::shared_ptr<http::ResponseStream> m_stream;
    QPointer<PrintEventFeed> m_feed;
    QTimer m_keepAlive;
};

} // namespace

QCoro::Task<http::Response> handleEvents(runtime::AppHost* host, QPointer<PrintEventFeed> feed,
                                         http::Request request) {
    if (feed == nullptr) {
        co_return routes::errorResponse("Events are not available", 503);
    }
    const int limit =
        host != nullptr ? host->settings().maxEventStreams : runtime::Settings{}.maxEventStreams;
    // With a limit of 2, the third client gets the 503.
    if (feed->openStreams() >= limit) {
        co_return routes::errorResponse(
            QStringLiteral("Too many event streams open (at most %1); close one or try again later")
                .arg(limit)
                .toStdString(),
            503);
    }
    http::Response response;
    response.setHeader("content-type", "text/event-stream; charset=utf-8");
    response.setHeader("cache-control", "no-cache");
    response.setHeader("X-Accel-Buffering", "no"); // a proxy in between must not hold events back
    response.stream = std::make_shared<http::ResponseStream>();
    new EventStreamSession(response.stream, feed,
                           feed->since(request.header("last-event-id").value_or(QByteArray())));
    co_return response;
}

} // namespace app
