#include "app/printing/base64_strict.h"

#include <QString>

#include <array>
#include <stdexcept>

namespace app {

namespace {

[[noreturn]] void refuse(const QString& why) {
    throw std::invalid_argument(QStringLiteral("Invalid Base64 text: %1").arg(why).toStdString());
}

// Character `i` of `text` is outside the alphabet.
[[noreturn]] void refuseCharacter(std::string_view text, std::size_t i) {
    refuse(text[i] == '=' ? QStringLiteral("padding at offset %1 before the end").arg(i)
                          : QStringLiteral("unexpected character at offset %1").arg(i));
}

constexpr int kNotBase64 = -1;

// Both alphabets in one table: they differ only in the characters for 62 and 63.
constexpr std::array<int, 256> makeTable() {
    std::array<int, 256> table{};
    table.fill(kNotBase64);
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = i;
        table['a' + i] = 26 + i;
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = 52 + i;
    }
    table['+'] = table['-'] = 62;
    table['/'] = table['_'] = 63;
    return table;
}
constexpr std::array<int, 256> kTable = makeTable();

} // namespace

QByteArray decodeBase64Strict(std::string_view text) {
    const std::size_t length = text.size();
    if (length % 4 != 0) {
        refuse(QStringLiteral("length %1 is not a multiple of 4").arg(length));
    }
    std::size_t padding = 0;
    if (length > 0 && text[length - 1] == '=') {
        padding = text[length - 2] == '=' ? 2 : 1;
    }
    // Decoded straight into the result: a large image is held once, not once per step.
    QByteArray decoded(qsizetype(length / 4 * 3 - padding), Qt::Uninitialized);
    char* out = decoded.data();
    const char* const end = decoded.constData() + decoded.size();
    const auto* const in = reinterpret_cast<const unsigned char*>(text.data());
    // Whole groups of four characters first, three bytes each: the table's values are or-ed so
    // that one test per group finds a character outside the alphabet (its value is negative).
    const std::size_t wholeGroups = (length - (padding > 0 ? 4 : 0)) / 4;
    for (std::size_t g = 0; g < wholeGroups; ++g) {
        const unsigned char* const p = in + 4 * g;
        const int a = kTable[p[0]];
        const int b = kTable[p[1]];
        const int c = kTable[p[2]];
        const int d = kTable[p[3]];
        if ((a | b | c | d) < 0) {
            for (std::size_t i = 4 * g;; ++i) {
                if (kTable[in[i]] == kNotBase64) {
                    refuseCharacter(text, i);
                }
            }
        }
        const quint32 value = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        out[0] = char(value >> 16);
        out[1] = char(value >> 8);
        out[2] = char(value);
        out += 3;
    }
    // The last group when it is padded: two or three characters.
    quint32 group = 0;
    for (std::size_t i = 4 * wholeGroups; i < length - padding; ++i) {
        const int value = kTable[in[i]];
        if (value == kNotBase64) {
            refuseCharacter(text, i);
        }
        group = (group << 6) | quint32(value);
    }
    // The bits after the last byte must be zero, as every encoder writes them: otherwise several
    // texts would stand for the same bytes, and a damaged text would pass.
    if ((padding == 1 && (group & 0x3U) != 0) || (padding == 2 && (group & 0xFU) != 0)) {
        refuse(QStringLiteral("bits after the last byte are not zero"));
    }
    if (padding == 1) { // three characters: 18 bits, two bytes
        group <<= 6;
        *out++ = char(group >> 16);
        *out++ = char(group >> 8);
    } else if (padding == 2) { // two characters: 12 bits, one byte
        group <<= 12;
        *out++ = char(group >> 16);
    }
    Q_ASSERT(out == end);
    return decoded;
}

} // namespace app
