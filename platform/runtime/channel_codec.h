#pragma once

#include <QByteArray>
#include <QCborValue>

namespace runtime {

/// The one codec of every channel: CBOR. Kinds that cross are null, boolean, 64-bit integer,
/// 64-bit real, text, byte buffer, list and map with text keys (insertion order kept).
QByteArray encodeValue(const QCborValue& value);

/// Decodes what encodeValue produced. Never fails: malformed bytes give an undefined value.
QCborValue decodeValue(const QByteArray& bytes);

/// True when the value is a map whose keys (at its top level) are all text.
bool isMapWithTextKeys(const QCborValue& value);

} // namespace runtime
