#pragma once

#include <cstddef>
#include <string_view>

namespace runtime {

/// The deepest nesting of arrays and objects in a JSON text, counted without recursion and without
/// parsing (brackets inside strings do not count). For text that is not JSON the figure is still
/// an upper bound of how deep any reader would go, so a text past a limit can be refused before a
/// reader that recurses ever sees it. Stops counting once `stopAbove` is passed.
inline std::size_t jsonNestingDepth(std::string_view text, std::size_t stopAbove = std::size_t(-1)) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stopAbove) {
                    return deepest;
                }
            }
            break;
        case ']':
        case '}':
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return deepest;
}

} // namespace runtime
