#include "image_pass_through.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace printing {

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t bigEndian16(const unsigned char* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}

// ---- JPEG ---------------------------------------------------------------------------------

// The orientation tag of an APP1 "Exif" segment's first image directory; 1 when absent or odd.
int exifOrientation(const unsigned char* data, qsizetype size) {
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) {
        return 1;
    }
    const unsigned char* tiff = data + 6;
    const qsizetype length = size - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
        return 1;
    }
    const auto u16 = [&](qsizetype at) -> std::uint32_t {
        return little ? std::uint32_t(tiff[at] | (tiff[at + 1] << 8)) : bigEndian16(tiff + at);
    };
    const auto u32 = [&](qsizetype at) -> std::uint32_t {
        return little ? std::uint32_t(tiff[at]) | (std::uint32_t(tiff[at + 1]) << 8) | (std::uint32_t(tiff[at + 2]) << 16) |
                            (std::uint32_t(tiff[at + 3]) << 24)
                      : bigEndian32(tiff + at);
    };
    const std::uint32_t directory = u32(4);
    if (directory > std::uint32_t(length) || length - qsizetype(directory) < 2) {
        return 1;
    }
    const std::uint32_t entries = u16(directory);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const qsizetype entry = qsizetype(directory) + 2 + qsizetype(i) * 12;
        if (entry + 12 > length) {
            return 1;
        }
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) { // Orientation, SHORT
            const std::uint32_t value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

std::optional<PassThroughImage> probeJpeg(const unsigned char* data, qsizetype size) {
    PassThroughImage image;
    image.kind = PassThroughImage::Kind::Jpeg;
    bool frame = false;
    qsizetype at = 2;
    for (;;) {
        // Markers may be padded with any number of 0xFF.
        if (at >= size || data[at] != 0xFF) {
            return std::nullopt;
        }
        while (at < size && data[at] == 0xFF) {
            ++at;
        }
        if (at >= size) {
            return std::nullopt;
        }
        const unsigned char marker = data[at++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // no length
        }
        if (at + 2 > size) {
            return std::nullopt;
        }
        const qsizetype length = bigEndian16(data + at);
        if (length < 2 || at + length > size) {
            return std::nullopt;
        }
        const unsigned char* body = data + at + 2;
        const qsizetype bodySize = length - 2;
        if (marker == 0xDA) { // start of scan: the headers are done
            break;
        }
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (bodySize < 6 || frame) {
                return std::nullopt;
            }
            frame = true;
            image.bitsPerComponent = body[0];
            image.height = bigEndian16(body + 1);
            image.width = bigEndian16(body + 3);
            image.components = body[5];
        } else if ((marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
            return std::nullopt; // lossless, hierarchical or arithmetic coding: not for every PDF reader
        } else if (marker == 0xE1) {
            const int orientation = exifOrientation(body, bodySize);
            if (orientation != 1) {
                image.exifOrientation = orientation;
            }
        } else if (marker == 0xEE && bodySize >= 12 && std::memcmp(body, "Adobe", 5) == 0) {
            image.adobeMarker = true;
            image.adobeTransform = body[11] != 0;
        }
        at += length;
    }
    // A height of zero is given later (DNL), which PDF readers do not all follow.
    if (!frame || image.bitsPerComponent != 8 || image.width <= 0 || image.height <= 0 ||
        (image.components != 1 && image.components != 3 && image.components != 4)) {
        return std::nullopt;
    }
    // The image must end: the last marker (past any padding) is EOI.
    qsizetype end = size;
    while (end > 0 && (data[end - 1] == 0x00 || data[end - 1] == 0x0A || data[end - 1] == 0x0D || data[end - 1] == 0x20)) {
        --end;
    }
    if (end < 4 || data[end - 2] != 0xFF || data[end - 1] != 0xD9) {
        return std::nullopt;
    }
    image.spans.append({0, size});
    return image;
}

// ---- PNG ----------------------------------------------------------------------------------

// Inflates the image data without keeping it, to be sure it is whole and of the right length:
// a PDF cannot say "this image is damaged", so a damaged one is left to the decoder to refuse.
bool inflatesTo(const unsigned char* data, const QList<std::pair<qsizetype, qsizetype>>& spans, quint64 expected) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    std::array<unsigned char, 1 << 16> scratch{};
    quint64 produced = 0;
    int status = Z_OK;
    for (const auto& [offset, length] : spans) {
        stream.next_in = const_cast<unsigned char*>(data + offset);
        stream.avail_in = uInt(length);
        do {
            stream.next_out = scratch.data();
            stream.avail_out = uInt(scratch.size());
            status = inflate(&stream, Z_NO_FLUSH);
            produced += scratch.size() - stream.avail_out;
        } while (status == Z_OK && produced <= expected && (stream.avail_in > 0 || stream.avail_out == 0));
        if (status == Z_BUF_ERROR) {
            status = Z_OK; // this span is used up; the next one goes on
        }
        if (status != Z_OK || produced > expected) {
            break;
        }
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && produced == expected;
}

std::optional<PassThroughImage> probePng(const unsigned char* data, qsizetype size) {
    PassThroughImage image;
    image.kind = PassThroughImage::Kind::Png;
    int colourType = -1;
    bool interlaced = false;
    bool ended = false;
    qsizetype at = 8;
    while (!ended) {
        if (at + 12 > size) {
            return std::nullopt;
        }
        const qsizetype length = bigEndian32(data + at);
        if (length > size - at - 12) {
            return std::nullopt;
        }
        const unsigned char* type = data + at + 4;
        const unsigned char* body = type + 4;
        if (crc32(crc32(0, nullptr, 0), type, uInt(length + 4)) != bigEndian32(body + length)) {
            return std::nullopt;
        }
        const bool first = at == 8;
        if (first != (std::memcmp(type, "IHDR", 4) == 0)) {
            return std::nullopt;
        }
        if (first) {
            if (length != 13) {
                return std::nullopt;
            }
            const std::uint32_t width = bigEndian32(body);
            const std::uint32_t height = bigEndian32(body + 4);
            if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) {
                return std::nullopt;
            }
            image.width = int(width);
            image.height = int(height);
            image.bitsPerComponent = body[8];
            colourType = body[9];
            if (body[10] != 0 || body[11] != 0) {
                return std::nullopt;
            }
            interlaced = body[12] != 0;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            image.spans.append({qsizetype(body - data), length});
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            image.palette = QByteArray(reinterpret_cast<const char*>(body), length);
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            return std::nullopt; // transparency: decoded, and given a soft mask
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        at += length + 12;
    }

    const int bits = image.bitsPerComponent;
    switch (colourType) {
    case 0:
        image.components = 1;
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
            return std::nullopt;
        }
        break;
    case 2:
        image.components = 3;
        if (bits != 8 && bits != 16) {
            return std::nullopt;
        }
        break;
    case 3:
        image.components = 1;
        if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) || image.palette.isEmpty() ||
            image.palette.size() % 3 != 0 || image.palette.size() / 3 > (1 << bits)) {
            return std::nullopt;
        }
        break;
    default: // grey or colour with an alpha channel
        return std::nullopt;
    }
    if (interlaced || image.spans.isEmpty()) {
        return std::nullopt;
    }
    const quint64 rowBytes = 1 + (quint64(image.width) * quint64(image.components) * quint64(bits) + 7) / 8;
    if (!inflatesTo(data, image.spans, rowBytes * quint64(image.height))) {
        return std::nullopt;
    }
    return image;
}

} // namespace

std::optional<PassThroughImage> probePassThrough(QByteArrayView bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return probePng(data, size);
    }
    if (size >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return probeJpeg(data, size);
    }
    return std::nullopt;
}

} // namespace printing
