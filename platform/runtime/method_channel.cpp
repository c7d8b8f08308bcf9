#include "method_channel.h"

namespace runtime {

namespace {

QCoro::Task<MethodAnswer> invoke(QPointer<BinaryMessenger> messenger, QString channel, MethodCall call) {
    if (messenger.isNull()) {
        co_return MethodAnswer::noHandler(channel);
    }
    const std::optional<QByteArray> reply = co_await messenger->send(channel, encodeMethodCall(call));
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
        [handler = std::move(handler)](const QByteArray& message, const BinaryMessenger::Reply& reply) {
            handler(decodeMethodCall(message), MethodResult(reply));
        },
        context);
}

QCoro::Task<MethodAnswer> MethodChannel::invokeMethod(const QString& method, const QCborValue& arguments) const {
    return invoke(m_messenger, m_name, MethodCall{method, arguments});
}

} // namespace runtime
