/*
 * Passes byte messages to handlers looked up by channel name, running each handler through the
 * event loop of its context's thread. The handler table is shared between threads under one mutex,
 * which is held only for the lookup. A sent message travels with a shared PendingReply whose
 * promise the sender awaits; a posted one travels alone and its reply is discarded.
 */
#include "binary_messenger.h"

#include "method_answer.h"

#include <QCoroFuture>
#include <QPromise>

namespace runtime {

namespace {

// Owns the promise of one reply. If it is destroyed unanswered (the handler's thread stopped
// before the queued call ran), it answers "CHANNEL_CLOSED" itself.
struct PendingReply {
    PendingReply() { promise.start(); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { complete(encodeAnswer(MethodAnswer::error(
        {QStringLiteral("CHANNEL_CLOSED"), QStringLiteral("The channel closed before answering"), {}}))); }

    void complete(const QByteArray& bytes) {
        QMutexLocker lock(&mutex);
        // The first answer wins. The destructor calls this even after a normal reply, and a second
        // finish must not reach the promise.
        if (done) {
            return;
        }
        done = true;
        promise.addResult(bytes);
        promise.finish();
    }

    QMutex mutex;
    bool done = false;
    QPromise<QByteArray> promise;
};

} // namespace

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

void BinaryMessenger::setMessageHandler(const QString& channel, MessageHandler handler, QObject* context) {
    QMutexLocker lock(&m_mutex);
    // Inserting replaces the channel's earlier handler; calls already queued carry their own copy
    // of the old one and still run it.
    m_handlers.insert(channel, Entry{std::move(handler), context != nullptr ? context : this});
}

void BinaryMessenger::removeMessageHandler(const QString& channel) {
    QMutexLocker lock(&m_mutex);
    m_handlers.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString& channel) const {
    QMutexLocker lock(&m_mutex);
    return m_handlers.contains(channel);
}

QCoro::Task<std::optional<QByteArray>> BinaryMessenger::send(QString channel, QByteArray message) {
    Entry entry;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_handlers.constFind(channel);
        // A context that has been destroyed counts as no handler, even though its entry is still
        // in the table.
        if (it == m_handlers.cend() || it->context.isNull()) {
            co_return std::nullopt;
        }
        // Copied so that the lock is free before the call is queued, and a later removal cannot
        // pull the handler away from it.
        entry = *it;
    }

    auto pending = std::make_shared<PendingReply>();
    QFuture<QByteArray> future = pending->promise.future();
    // The handler runs on its context's thread; the reply only fills the promise, and the
    // future's watcher resumes this coroutine on the sender's loop.
    QMetaObject::invokeMethod(
        entry.context.data(),
        [handler = entry.handler, message = std::move(message), pending]() mutable {
            handler(std::move(message), [pending](const QByteArray& reply) { pending->complete(reply); });
        },
        Qt::QueuedConnection);
    // Drops the sender's share, leaving the queued call and the reply callback as owners. If both
    // go unanswered, the destructor completes the future; with a share kept here, the await below
    // would never end.
    pending.reset();

    co_return co_await future;
}

bool BinaryMessenger::post(const QString& channel, QByteArray message) {
    Entry entry;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_handlers.constFind(channel);
        if (it == m_handlers.cend() || it->context.isNull()) {
            return false;
        }
        entry = *it;
    }
    return QMetaObject::invokeMethod(
        entry.context.data(),
        [handler = entry.handler, message = std::move(message)]() mutable {
            // The handler still gets a callable reply, so it need not know whether the message was
            // sent or posted.
            handler(std::move(message), [](const QByteArray& /*reply*/) {});
        },
        Qt::QueuedConnection);
}

} // namespace runtime
