#pragma once

// Small encoded images of every kind the print path treats differently, written here so each
// row says exactly what it holds (colour type, bit depth, interlacing, CMYK, EXIF turn). Every
// one shows the same picture: the left half dark, the right half light (or transparent), so the
// dark area on the printed page tells where the image sits and which way up it is.

#include <QByteArray>
#include <QtEndian>

#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

namespace imagefixtures {

inline bool darkAt(int x, int width) {
    return x < width / 2;
}

inline void appendBigEndian32(QByteArray& bytes, quint32 value) {
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

inline void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    appendBigEndian32(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png += typed;
    appendBigEndian32(
        png, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

/// A PNG of colour type 0 (grey), 2 (RGB), 3 (palette: black, white), 4 (grey + alpha) or 6
/// (RGBA) at `bits` per sample, optionally Adam7-interlaced; its image data split over two
/// IDAT chunks. With alpha, the whole image is black and the right half fully transparent.
inline QByteArray png(int width, int height, int colourType, int bits, bool interlaced = false) {
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const bool alpha = colourType == 4 || colourType == 6;
    const quint32 top = (1u << bits) - 1;
    const auto sample = [&](int x, int channel) -> quint32 {
        const bool dark = darkAt(x, width);
        if (colourType == 3) {
            return dark ? 0 : 1;
        }
        if (alpha) {
            return channel == channels - 1 ? (dark ? top : 0) : 0;
        }
        return dark ? 0 : top;
    };
    // One pass of rows (the whole image when not interlaced): each row a filter byte, then the
    // samples packed from the high bit, 16-bit ones big-endian.
    QByteArray raw;
    const auto pass = [&](int x0, int y0, int dx, int dy) {
        if (x0 >= width || y0 >= height) {
            return;
        }
        for (int y = y0; y < height; y += dy) {
            raw.append('\0');
            quint32 accumulator = 0;
            int filled = 0;
            for (int x = x0; x < width; x += dx) {
                for (int c = 0; c < channels; ++c) {
                    const quint32 value = sample(x, c);
                    if (bits == 16) {
                        raw.append(char(value >> 8));
                        raw.append(char(value & 0xff));
                    } else {
                        accumulator = (accumulator << bits) | value;
                        filled += bits;
                        if (filled == 8) {
                            raw.append(char(accumulator));
                            accumulator = 0;
                            filled = 0;
                        }
                    }
                }
            }
            if (filled > 0) {
                raw.append(char(accumulator << (8 - filled)));
            }
        }
    };
    if (interlaced) {
        pass(0, 0, 8, 8);
        pass(4, 0, 8, 8);
        pass(0, 4, 4, 8);
        pass(2, 0, 4, 4);
        pass(0, 2, 2, 4);
        pass(1, 0, 2, 2);
        pass(0, 1, 1, 2);
    } else {
        pass(0, 0, 1, 1);
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()), 9);
    packed.truncate(qsizetype(packedSize));

    QByteArray header;
    appendBigEndian32(header, quint32(width));
    appendBigEndian32(header, quint32(height));
    header += char(bits);
    header += char(colourType);
    header += QByteArray("\0\0", 2);
    header += char(interlaced ? 1 : 0);
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    appendChunk(file, "IHDR", header);
    if (colourType == 3) {
        appendChunk(file, "PLTE", QByteArray("\x00\x00\x00\xff\xff\xff", 6));
    }
    const qsizetype half = packed.size() / 2;
    appendChunk(file, "IDAT", packed.left(half));
    appendChunk(file, "IDAT", packed.mid(half));
    appendChunk(file, "IEND", {});
    return file;
}

/// The zlib data of a PNG's IDAT chunks, joined: what a PDF may carry as the image stream.
inline QByteArray pngImageData(const QByteArray& png) {
    QByteArray data;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == "IDAT") {
            data += png.mid(at + 8, length);
        }
        at += 12 + qsizetype(length);
    }
    return data;
}

/// An 8-bit JPEG of 1 (grey), 3 (RGB) or 4 components. CMYK is written as Photoshop does:
/// inverted, with Adobe's marker (libjpeg adds it). An EXIF orientation other than 1 adds an
/// APP1 segment saying the stored picture must be turned that way to be seen upright.
inline QByteArray jpeg(int width, int height, int components, int exifOrientation = 1) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    QByteArray row(qsizetype(width) * components, Qt::Uninitialized);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool dark = darkAt(x, width);
            for (int c = 0; c < components; ++c) {
                // Inverted CMYK: 255 is no ink; dark is full black ink (K) and nothing else.
                const bool ink = components == 4 ? dark && c == 3 : dark;
                row[qsizetype(x) * components + c] = char(ink ? 0 : 255);
            }
        }
        JSAMPROW pointer = reinterpret_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray file(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    jpeg_destroy_compress(&cinfo);

    if (exifOrientation != 1) {
        // Big-endian TIFF header, one directory with one entry: Orientation (0x0112), SHORT.
        QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
        exif += char(0);
        exif += char(exifOrientation);
        exif += QByteArray(6, '\0'); // value padding, then no next directory
        QByteArray segment("\xff\xe1", 2);
        segment += char((exif.size() + 2) >> 8);
        segment += char((exif.size() + 2) & 0xff);
        file.insert(2, segment + exif);
    }
    return file;
}

} // namespace imagefixtures
