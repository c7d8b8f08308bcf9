#pragma once

// Calls the printing channel's dispatcher directly and hands back its one answer.

#include "print_service/printing_channel.h"
#include "runtime/method_answer.h"
#include "runtime/method_result.h"

#include <QBuffer>
#include <QCborMap>
#include <QImage>
#include <QTest>

namespace dispatchtest {

/// A channel argument map, keys in the order given.
inline QCborMap args(std::initializer_list<std::pair<QString, QCborValue>> entries) {
    QCborMap map;
    for (const auto& [key, value] : entries) {
        map.insert(key, value);
    }
    return map;
}

/// Calls handlePrintingCall and returns the answer, which must have been given exactly once
/// before the handler returned.
inline runtime::MethodAnswer call(const QString& method, const QCborValue& arguments = QCborValue(QCborSimpleType::Undefined)) {
    QList<QByteArray> replies;
    {
        const runtime::MethodResult result([&replies](const QByteArray& reply) { replies.append(reply); });
        host::handlePrintingCall({method, arguments}, result);
        if (replies.size() != 1) {
            qWarning("handlePrintingCall(%s) gave %lld answers before it returned", qPrintable(method),
                     static_cast<long long>(replies.size()));
            return runtime::MethodAnswer::error({QStringLiteral("TEST_NO_ANSWER"), QString(), {}});
        }
    }
    return runtime::decodeAnswer(replies.at(0));
}

inline QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray blackPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return png(image);
}

/// "CODE: message" of an error answer, or the kind of any other answer, for readable compares.
inline QString describe(const runtime::MethodAnswer& answer) {
    switch (answer.kind()) {
    case runtime::MethodAnswer::Kind::Success:
        return QStringLiteral("success");
    case runtime::MethodAnswer::Kind::Error:
        return answer.channelError().code + QStringLiteral(": ") + answer.channelError().message;
    case runtime::MethodAnswer::Kind::NotImplemented:
        return QStringLiteral("not implemented");
    case runtime::MethodAnswer::Kind::NoHandler:
        return QStringLiteral("no handler");
    }
    return {};
}

} // namespace dispatchtest
