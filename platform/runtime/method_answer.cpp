/*
 * Turns method calls and their answers into bytes and back through encodeValue() and
 * decodeValue(). A call travels as a map, an answer as an array whose first element is a number
 * that decides how the rest is read. Encoder and decoder share the key texts and WireKind, so a
 * change to either shape has to be made on both sides at once.
 */
#include "method_answer.h"

#include "channel_codec.h"

#include <QCborArray>
#include <QCborMap>

namespace runtime {

namespace {
// These numbers are the wire format itself: encodeAnswer() writes them and decodeAnswer() switches
// on them.
enum WireKind : int { WireSuccess = 0, WireError = 1, WireNotImplemented = 2 };

const QString kMethodKey = QStringLiteral("method");
const QString kArgumentsKey = QStringLiteral("arguments");
} // namespace

MethodAnswer MethodAnswer::success(QCborValue value) {
    MethodAnswer answer;
    answer.m_kind = Kind::Success;
    answer.m_value = std::move(value);
    return answer;
}

MethodAnswer MethodAnswer::error(ChannelError error) {
    MethodAnswer answer;
    answer.m_kind = Kind::Error;
    answer.m_error = std::move(error);
    return answer;
}

MethodAnswer MethodAnswer::notImplemented() {
    // Relies on m_kind starting as NotImplemented in the class.
    return {};
}

MethodAnswer MethodAnswer::noHandler(const QString& channel) {
    MethodAnswer answer;
    answer.m_kind = Kind::NoHandler;
    answer.m_channel = channel;
    return answer;
}

QByteArray encodeMethodCall(const MethodCall& call) {
    QCborMap map;
    map.insert(kMethodKey, call.method);
    // The key is left out when there are no arguments, so decoding gives undefined again. A null
    // argument is written and stays distinct from none.
    if (call.hasArguments()) {
        map.insert(kArgumentsKey, call.arguments);
    }
    return encodeValue(map);
}

MethodCall decodeMethodCall(const QByteArray& bytes) {
    const QCborValue value = decodeValue(bytes);
    MethodCall call;
    if (!value.isMap()) {
        return call;
    }
    const QCborMap map = value.toMap();
    // toString() gives an empty text for a missing or non-text entry, so such a map also ends as a
    // call with an empty method name.
    call.method = map.value(kMethodKey).toString();
    if (map.contains(kArgumentsKey)) {
        call.arguments = map.value(kArgumentsKey);
    }
    return call;
}

QByteArray encodeAnswer(const MethodAnswer& answer) {
    QCborArray array;
    switch (answer.kind()) {
    case MethodAnswer::Kind::Success:
        array << WireSuccess << answer.value();
        break;
    case MethodAnswer::Kind::Error: {
        const ChannelError& error = answer.channelError();
        // The array is [1, code, message, details]. A null message is written as CBOR null, which
        // decodeAnswer() turns back into a null QString.
        array << WireError << error.code
              << (error.message.isNull() ? QCborValue(QCborValue::Null) : QCborValue(error.message))
              << error.details;
        break;
    }
    case MethodAnswer::Kind::NotImplemented:
    case MethodAnswer::Kind::NoHandler: // never crosses the wire; treat as not implemented
        array << WireNotImplemented;
        break;
    }
    return encodeValue(array);
}

MethodAnswer decodeAnswer(const QByteArray& bytes) {
    const QCborValue value = decodeValue(bytes);
    const QCborArray array = value.toArray();
    // The integer check has to come before the switch: toInteger() gives 0 for other types, which
    // would read as WireSuccess.
    if (!value.isArray() || array.isEmpty() || !array.at(0).isInteger()) {
        return MethodAnswer::error({QStringLiteral("CODEC_ERROR"), QStringLiteral("Malformed answer"), {}});
    }
    switch (array.at(0).toInteger()) {
    case WireSuccess:
        // An index past the end gives undefined, so a bare [0] decodes to a success with an
        // undefined value.
        return MethodAnswer::success(array.at(1));
    case WireError: {
        ChannelError error;
        error.code = array.at(1).toString();
        error.message = array.at(2).isString() ? array.at(2).toString() : QString();
        error.details = array.at(3).isUndefined() ? QCborValue(QCborValue::Null) : array.at(3);
        return MethodAnswer::error(std::move(error));
    }
    case WireNotImplemented:
        return MethodAnswer::notImplemented();
    default:
        return MethodAnswer::error({QStringLiteral("CODEC_ERROR"), QStringLiteral("Malformed answer"), {}});
    }
}

} // namespace runtime
