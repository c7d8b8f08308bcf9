#pragma once

#include "http/response.h"

#include <QCborValue>
#include <nlohmann/json.hpp>

namespace app {

using Json = nlohmann::ordered_json;

/// Builds an envelope answer: compact JSON of `data` (key order kept, UTF-8 unescaped, "/" not
/// escaped, reals in shortest round-trip form with ".0" when integral), "content-type"
/// "application/json" (plus "; charset=utf-8" when the text holds non-ASCII) and
/// "X-Vornik-Engine" "v1.0.0". Throws std::invalid_argument for a non-finite real.
http::Response jsonResponse(const Json& data, int status = 200);

/// A channel value as JSON: integers stay integers, reals stay reals, maps keep their key order,
/// byte buffers become Base64 text.
Json cborToJson(const QCborValue& value);

} // namespace app
