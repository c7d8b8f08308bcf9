#pragma once

#include "runtime_export.h"

#include <QByteArray>
#include <QCborValue>

namespace runtime {

/// The one codec of every channel: CBOR. Kinds that cross are null, boolean, 64-bit integer,
/// 64-bit real, text, byte buffer, list and map with text keys (insertion order kept).
RUNTIME_EXPORT QByteArray encodeValue(const QCborValue& value);

/// Decodes what encodeValue produced. Never fails: malformed bytes give an undefined value.
RUNTIME_EXPORT QCborValue decodeValue(const QByteArray& bytes);

/// True when the value is a map whose keys (at its top level) are all text.
RUNTIME_EXPORT bool isMapWithTextKeys(const QCborValue& value);

} // namespace runtime
