#pragma once

#include <QByteArray>

#include <string_view>

namespace app {

/// Decodes Base64 text in the standard or the URL-safe alphabet, with the "=" padding that
/// completes the last group of four. White space, line breaks, missing padding and data-URL
/// prefixes are refused. Throws std::invalid_argument with a description on bad input.
QByteArray decodeBase64Strict(std::string_view text);

} // namespace app
