// Strict Base64 (the image of a print request): refuses or decodes, never reads out of bounds.
// A decoded result must encode back to the input, up to the alphabet.
#include "app/printing/base64_strict.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const QByteArray decoded = app::decodeBase64Strict(text);
        QByteArray input(text.data(), static_cast<qsizetype>(text.size()));
        input.replace('-', '+').replace('_', '/');
        if (decoded.toBase64() != input) {
            std::abort(); // accepted text that is not the one encoding of what it decodes to
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
