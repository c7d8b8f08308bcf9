#pragma once

// Small files that ask a document reader for far more than they are: built here, byte by byte,
// so that no large file is kept in the tree. Each is a few kilobytes to a few megabytes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <zlib.h>

#include <array>
#include <cmath>

namespace hostile {

/// A PDF of one page from numbered objects 4, 5, ... (`objects`), with the page's own entries
/// (`pageEntries`, e.g. "/Contents 4 0 R") and a correct cross-reference table.
inline QByteArray pdfWithObjects(const QByteArray& pageEntries, const QList<QByteArray>& objects) {
    QByteArray pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    const auto add = [&](const QByteArray& body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] " + pageEntries + " >>");
    for (const QByteArray& object : objects) {
        add(object);
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

/// A page whose resources hold a chain of `depth` dictionaries, each naming the next.
inline QByteArray deepChainPdf(int depth) {
    QList<QByteArray> objects;
    objects.reserve(depth);
    for (int i = 0; i < depth; ++i) {
        objects.append(i + 1 < depth ? "<< /Next " + QByteArray::number(i + 5) + " 0 R >>"
                                     : QByteArray("<< >>"));
    }
    return pdfWithObjects("/Resources << /Properties << /P0 4 0 R >> >>", objects);
}

/// zlib data that inflates to `size` zero bytes, made without ever holding them: each mebibyte
/// is flushed so that its compressed form repeats, and the checksum of zeros is known.
inline QByteArray deflatedZeros(qint64 size) {
    constexpr qint64 kChunk = 1 << 20;
    static const QByteArray zeros(kChunk, '\0');
    z_stream stream{};
    deflateInit(&stream, 9);
    const auto deflateChunk = [&stream](const QByteArray& input, int flush) {
        QByteArray out(int(deflateBound(&stream, uLong(input.size()))) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, flush);
        out.truncate(out.size() - qsizetype(stream.avail_out));
        return out;
    };
    const qint64 chunks = size / kChunk; // whole mebibytes only, at least two
    const QByteArray first = deflateChunk(zeros, Z_FULL_FLUSH);
    const QByteArray repeated = deflateChunk(zeros, Z_FULL_FLUSH);
    QByteArray last = deflateChunk(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    QByteArray data = first;
    data.reserve(first.size() + repeated.size() * (chunks - 1) + last.size());
    for (qint64 i = 1; i < chunks; ++i) {
        data += repeated;
    }
    // Adler-32 of n zero bytes: the first sum stays 1, the second grows by one a byte.
    const quint32 adler = (quint32((chunks * kChunk) % 65521) << 16) | 1U;
    last.chop(4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        last += char((adler >> shift) & 0xFF);
    }
    return data + last;
}

inline QByteArray deflated(const QByteArray& input) {
    uLongf length = compressBound(uLong(input.size()));
    QByteArray out(qsizetype(length), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(input.constData()), uLong(input.size()), 9);
    out.truncate(qsizetype(length));
    return out;
}

/// A stream object whose data, deflated twice, inflates to `size` zero bytes.
inline QByteArray zeroBombStream(qint64 size, const QByteArray& entries = {}) {
    const QByteArray data = deflated(deflatedZeros(size));
    return "<< /Length " + QByteArray::number(data.size()) + " /Filter [/FlateDecode /FlateDecode] " +
           entries + " >>\nstream\n" + data + "\nendstream";
}

/// A page whose content stream inflates to `size` bytes.
inline QByteArray inflatingContentPdf(qint64 size) {
    return pdfWithObjects("/Contents 4 0 R", {zeroBombStream(size)});
}

/// A page that draws one grey image whose samples inflate to `size` bytes (a square image).
inline QByteArray inflatingImagePdf(qint64 size) {
    const qint64 side = qint64(std::sqrt(double(size)));
    const QByteArray content = "q 288 0 0 432 0 0 cm /Im0 Do Q";
    return pdfWithObjects(
        "/Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R",
        {"<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
         zeroBombStream(side * side, "/Type /XObject /Subtype /Image /Width " + QByteArray::number(side) +
                                         " /Height " + QByteArray::number(side) +
                                         " /ColorSpace /DeviceGray /BitsPerComponent 8")});
}

inline QByteArray pngChunk(const char* type, const QByteArray& body) {
    QByteArray chunk;
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk += char((quint32(body.size()) >> shift) & 0xFF);
    }
    const QByteArray typed = QByteArray(type) + body;
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())));
    chunk += typed;
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk += char((crc >> shift) & 0xFF);
    }
    return chunk;
}

/// A PNG with an alpha channel (so it must be decoded) that declares `width` × `height` pixels
/// and carries data for a few rows only.
inline QByteArray pngDeclaring(quint32 width, quint32 height) {
    QByteArray header;
    for (const quint32 value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header += char((value >> shift) & 0xFF);
        }
    }
    header += QByteArray("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, no interlace
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", deflated(QByteArray(4 * 1024, '\0'))) + pngChunk("IEND", {});
}

/// A page list of `count` ranges, "1-3,1-3,...".
inline QString manyRanges(int count) {
    QString ranges;
    ranges.reserve(count * 4);
    for (int i = 0; i < count; ++i) {
        ranges += i == 0 ? QStringLiteral("1-3") : QStringLiteral(",1-3");
    }
    return ranges;
}

} // namespace hostile
