#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace printing {

/// An encoded image whose bytes a PDF can carry as they are: a baseline, extended or progressive
/// JPEG of 8-bit samples (as DCT data), or a PNG without interlacing or transparency (its zlib
/// data, as Flate data with the PNG predictor). Everything else must be decoded first.
struct PassThroughImage {
    enum class Kind { Jpeg, Png };
    Kind kind = Kind::Jpeg;
    int width = 0; ///< stored pixels, before any EXIF turn
    int height = 0;
    int components = 0;          ///< 1 grey, 3 RGB, 4 CMYK; 1 for a PNG palette
    int bitsPerComponent = 8;    ///< 1, 2, 4, 8 or 16 (PNG); 8 (JPEG)
    QByteArray palette;          ///< PNG palette: RGB triples
    bool adobeMarker = false;    ///< JPEG: an Adobe APP14 segment was present
    bool adobeTransform = false; ///< JPEG: its transform flag (YCC or YCCK coded)
    int exifOrientation = 1;     ///< JPEG: EXIF orientation 1..8 (1: as stored)
    /// The spans of the input that make up the image stream: the whole file for a JPEG, the
    /// IDAT chunks' data for a PNG.
    QList<std::pair<qsizetype, qsizetype>> spans;

    /// The size as it is seen: width and height swapped for the EXIF turns by a quarter.
    [[nodiscard]] bool turnedByQuarter() const { return exifOrientation >= 5 && exifOrientation <= 8; }
};

/// Reads the headers (and, for a PNG, checks every chunk and inflates the image data to be sure
/// it is whole) without decoding pixels. Nothing when the bytes must be decoded instead, or are
/// no image this understands; it never reads past `bytes`.
[[nodiscard]] std::optional<PassThroughImage> probePassThrough(QByteArrayView bytes);

} // namespace printing
