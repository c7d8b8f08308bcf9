#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>

namespace runtime {

/// A structured error answered over a channel. Details are null unless a handler says otherwise.
struct ChannelError {
    QString code;
    QString message; ///< may be null (QString()) when the handler gave none
    QCborValue details{QCborValue::Null};
};

/// One method call as a handler sees it. `arguments` is undefined when the caller sent none.
struct MethodCall {
    QString method;
    QCborValue arguments{QCborSimpleType::Undefined};

    [[nodiscard]] bool hasArguments() const { return !arguments.isUndefined(); }
};

/// The one answer a call gets, as the caller sees it. `NoHandler` is made on the calling side
/// only: nothing was listening on the channel, so no handler could answer at all.
class MethodAnswer {
public:
    enum class Kind { Success, Error, NotImplemented, NoHandler };

    static MethodAnswer success(QCborValue value);
    static MethodAnswer error(ChannelError error);
    static MethodAnswer notImplemented();
    static MethodAnswer noHandler(const QString& channel);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isSuccess() const { return m_kind == Kind::Success; }
    [[nodiscard]] const QCborValue& value() const { return m_value; }
    [[nodiscard]] const ChannelError& channelError() const { return m_error; }
    /// For NoHandler: the channel that had no handler.
    [[nodiscard]] const QString& channel() const { return m_channel; }

private:
    Kind m_kind = Kind::NotImplemented;
    QCborValue m_value;
    ChannelError m_error;
    QString m_channel;
};

// Wire forms of the standard method codec. Decoding never throws: a malformed call decodes to a
// call with an empty method name, a malformed answer to an error answer with code "CODEC_ERROR".
QByteArray encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(const QByteArray& bytes);
QByteArray encodeAnswer(const MethodAnswer& answer);
MethodAnswer decodeAnswer(const QByteArray& bytes);

} // namespace runtime
