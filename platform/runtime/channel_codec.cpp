/*
 * Turns values into CBOR bytes and back, and checks the shape of decoded maps.
 */
#include "channel_codec.h"

#include <QCborMap>

namespace runtime {

QByteArray encodeValue(const QCborValue& value) {
    return value.toCbor();
}

QCborValue decodeValue(const QByteArray& bytes) {
    QCborParserError error;
    QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError) {
        // Undefined marks the failure, so it stays distinct from an encoded null, which decodes
        // without error. Empty input ends up here too.
        return QCborValue(QCborSimpleType::Undefined);
    }
    return value;
}

bool isMapWithTextKeys(const QCborValue& value) {
    if (!value.isMap()) {
        return false;
    }
    const QCborMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!it.key().isString()) {
            return false;
        }
    }
    return true;
}

} // namespace runtime
