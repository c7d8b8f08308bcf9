#include "method_channel.h"

namespace runtime {

namespace {

// Takes the call already encoded: the caller's values are not held while the answer is awaited.
QCoro::Task<MethodAnswer> invoke(QPointer<BinaryMessenger> messenger, QString channel, QByteArray message) {
    if (messenger.isNull()) {
        co_return MethodAnswer::noHandler(channel);
    }
    const std::optional<QByteArray> reply = co_await messenger->send(channel, std::move(message));
    if (!reply) {
        co_return MethodAnswer::noHandler(channel);
    }
    co_return decodeAnswer(*reply);
}

} // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : m_messenger(messenger)
    , m_name(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler, QObject* context) const {
    if (m_messenger.isNull()) {
        return;
    }
    m_messenger->setMessageHandler(
        m_name,
        [handler = std::move(handler)](QByteArray message, const BinaryMessenger::Reply& reply) {
            const MethodCall call = decodeMethodCall(message);
            // The decoded call owns its copy; the encoded bytes need not live through the handler.
            message = QByteArray();
            handler(call, MethodResult(reply));
        },
        context);
}

QCoro::Task<MethodAnswer> MethodChannel::invokeMethod(const QString& method, const QCborValue& arguments) const {
    return invoke(m_messenger, m_name, encodeMethodCall(MethodCall{method, arguments}));
}

} // namespace runtime
