#pragma once

#include <QCoroTask>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace runtime {

/// Carries encoded messages between the two sides of the process by channel name. A handler may
/// be bound to a context object living on another thread (the print service's); it then runs
/// there, one message at a time, in arrival order. The reply always resumes the sender on the
/// sender's own loop.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(QByteArray reply)>;
    /// Must call `reply` exactly once, from any thread.
    using MessageHandler = std::function<void(QByteArray message, Reply reply)>;

    explicit BinaryMessenger(QObject* parent = nullptr);

    /// Installs (or replaces) the handler of a channel. `context` decides the thread the handler
    /// runs on; without one it runs on this messenger's thread. The handler stays until removed.
    void setMessageHandler(const QString& channel, MessageHandler handler, QObject* context = nullptr);
    void removeMessageHandler(const QString& channel);
    [[nodiscard]] bool hasHandler(const QString& channel) const;

    /// Sends one message. Completes with the reply, or with nothing when the channel has no
    /// handler. If the handler's thread goes away before it answers, the reply is the encoded
    /// error "CHANNEL_CLOSED", so a sender never waits forever.
    QCoro::Task<std::optional<QByteArray>> send(QString channel, QByteArray message);

    /// Delivers one message that wants no answer (an event), from any thread. The handler runs on
    /// its context's thread in the order posted; its reply is dropped. False when the channel has
    /// no handler (the message is dropped).
    bool post(const QString& channel, QByteArray message);

private:
    struct Entry {
        MessageHandler handler;
        QPointer<QObject> context;
    };
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_handlers;
};

} // namespace runtime
