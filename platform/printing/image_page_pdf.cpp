#include "image_page_pdf.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace printing {

namespace {

// Hands qpdf's output to the sink as it is written, so the document is never whole in memory.
class SinkPipeline final : public Pipeline {
public:
    explicit SinkPipeline(const DocumentSink& sink) : Pipeline("document sink", nullptr), m_sink(sink) {}
    void write(unsigned char const* data, size_t length) override {
        if (length > 0 && !m_sink(reinterpret_cast<const char*>(data), length)) {
            throw std::runtime_error("the print system stopped taking the document");
        }
    }
    void finish() override {}

private:
    const DocumentSink& m_sink;
};

// Gives qpdf the image's own bytes when it writes the stream, straight from the caller's buffer.
class SpansProvider final : public QPDFObjectHandle::StreamDataProvider {
public:
    SpansProvider(QByteArrayView bytes, QList<std::pair<qsizetype, qsizetype>> spans)
        : m_bytes(bytes), m_spans(std::move(spans)) {}
    void provideStreamData(QPDFObjGen const& /*og*/, Pipeline* pipeline) override {
        for (const auto& [offset, length] : m_spans) {
            pipeline->write(reinterpret_cast<unsigned char const*>(m_bytes.data() + offset), size_t(length));
        }
        pipeline->finish();
    }

private:
    QByteArrayView m_bytes;
    QList<std::pair<qsizetype, qsizetype>> m_spans;
};

// The rows of a decoded image without their padding, `bytesPerRow` each.
class RowsProvider final : public QPDFObjectHandle::StreamDataProvider {
public:
    RowsProvider(QImage image, qsizetype bytesPerRow) : m_image(std::move(image)), m_bytesPerRow(bytesPerRow) {}
    void provideStreamData(QPDFObjGen const& /*og*/, Pipeline* pipeline) override {
        for (int y = 0; y < m_image.height(); ++y) {
            pipeline->write(m_image.constScanLine(y), size_t(m_bytesPerRow));
        }
        pipeline->finish();
    }

private:
    QImage m_image;
    qsizetype m_bytesPerRow;
};

std::string number(double value) {
    return QByteArray::number(value, 'f', 4).toStdString();
}

QPDFObjectHandle name(const char* text) {
    return QPDFObjectHandle::newName(text);
}

QPDFObjectHandle imageDictionary(int width, int height, int bitsPerComponent, QPDFObjectHandle colourSpace) {
    QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
    dictionary.replaceKey("/Type", name("/XObject"));
    dictionary.replaceKey("/Subtype", name("/Image"));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bitsPerComponent));
    dictionary.replaceKey("/ColorSpace", std::move(colourSpace));
    return dictionary;
}

QPDFObjectHandle deviceSpace(int components) {
    return name(components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB");
}

// The image's unit square onto its place on the page. An EXIF orientation says how the stored
// picture must be turned or mirrored to be seen upright; each row maps the stored (u, v) to the
// seen (s, t), all in the unit square with v and t pointing up: s = su·u + sv·v + s0, t likewise.
std::string placement(const QRectF& topDown, double pageHeight, int orientation) {
    struct Map {
        double su, sv, s0, tu, tv, t0;
    };
    static constexpr std::array<Map, 8> kMaps{{
        {1, 0, 0, 0, 1, 0},   // 1 as stored
        {-1, 0, 1, 0, 1, 0},  // 2 mirrored left to right
        {-1, 0, 1, 0, -1, 1}, // 3 half a turn
        {1, 0, 0, 0, -1, 1},  // 4 mirrored top to bottom
        {0, -1, 1, -1, 0, 1}, // 5 mirrored along the main diagonal
        {0, 1, 0, -1, 0, 1},  // 6 a quarter turn clockwise
        {0, 1, 0, 1, 0, 0},   // 7 mirrored along the other diagonal
        {0, -1, 1, 1, 0, 0},  // 8 a quarter turn anticlockwise
    }};
    const Map& m = kMaps.at(std::size_t(orientation >= 1 && orientation <= 8 ? orientation - 1 : 0));
    const double x = topDown.x();
    const double y = pageHeight - topDown.bottom(); // PDF's y grows upwards
    const double w = topDown.width();
    const double h = topDown.height();
    return "q " + number(w * m.su) + ' ' + number(h * m.tu) + ' ' + number(w * m.sv) + ' ' + number(h * m.tv) + ' ' +
           number(x + w * m.s0) + ' ' + number(y + h * m.t0) + " cm /Im0 Do Q\n";
}

// Builds the page around one image XObject and writes the whole file into the sink.
bool writePage(QPDF& pdf, const PageSpec& page, QPDFObjectHandle image, const QSizeF& seenSize, int orientation,
               const DocumentSink& sink) {
    const QRectF place = fitCentred(seenSize, page.size);
    if (place.isEmpty()) {
        return false;
    }
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", std::move(image));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);

    QPDFObjectHandle pageObject = QPDFObjectHandle::newDictionary();
    pageObject.replaceKey("/Type", name("/Page"));
    pageObject.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, page.size.width(), page.size.height())));
    pageObject.replaceKey("/Resources", resources);
    pageObject.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, placement(place, page.size.height(), orientation)));
    pdf.addPage(pdf.makeIndirectObject(pageObject), false);

    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(page.title.toStdString()));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Tolvane"));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));

    SinkPipeline output(sink);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&output);
    // Image streams keep the filters they came with; only streams with none get deflated.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.setMinimumPDFVersion("1.5"); // 16-bit samples
    writer.write();
    return true;
}

template <typename Body>
bool guarded(Body body) {
    // qpdf reports everything, the sink's refusal included, by exception.
    try {
        return body();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

QRectF fitCentred(const QSizeF& imageSize, const QSizeF& pageSize) {
    if (imageSize.isEmpty() || pageSize.isEmpty()) {
        return {};
    }
    const QSizeF fitted = imageSize.scaled(pageSize, Qt::KeepAspectRatio);
    return {(pageSize.width() - fitted.width()) / 2.0, (pageSize.height() - fitted.height()) / 2.0, fitted.width(),
            fitted.height()};
}

bool writeImagePage(const PageSpec& page, QByteArrayView encoded, const PassThroughImage& image, const DocumentSink& sink) {
    return guarded([&] {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle colourSpace = deviceSpace(image.components);
        QPDFObjectHandle filter;
        QPDFObjectHandle parameters = QPDFObjectHandle::newNull();
        QPDFObjectHandle dictionary;
        if (image.kind == PassThroughImage::Kind::Png) {
            if (!image.palette.isEmpty()) {
                colourSpace = QPDFObjectHandle::newArray();
                colourSpace.appendItem(name("/Indexed"));
                colourSpace.appendItem(name("/DeviceRGB"));
                colourSpace.appendItem(QPDFObjectHandle::newInteger(image.palette.size() / 3 - 1));
                colourSpace.appendItem(QPDFObjectHandle::newString(image.palette.toStdString()));
            }
            filter = name("/FlateDecode");
            parameters = QPDFObjectHandle::newDictionary();
            parameters.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
            parameters.replaceKey("/Colors", QPDFObjectHandle::newInteger(image.components));
            parameters.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bitsPerComponent));
            parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(image.width));
            dictionary = imageDictionary(image.width, image.height, image.bitsPerComponent, colourSpace);
        } else {
            filter = name("/DCTDecode");
            dictionary = imageDictionary(image.width, image.height, 8, colourSpace);
            if (image.adobeMarker) {
                parameters = QPDFObjectHandle::newDictionary();
                parameters.replaceKey("/ColorTransform", QPDFObjectHandle::newInteger(image.adobeTransform ? 1 : 0));
                if (image.components == 4) {
                    // CMYK with Adobe's marker is stored inverted, as Photoshop writes it.
                    dictionary.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
                }
            }
        }
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        stream.replaceDict(dictionary);
        stream.replaceStreamData(std::make_shared<SpansProvider>(encoded, image.spans), filter, parameters);

        const QSizeF stored(image.width, image.height);
        return writePage(pdf, page, stream, image.turnedByQuarter() ? stored.transposed() : stored, image.exifOrientation, sink);
    });
}

bool writeImagePage(const PageSpec& page, const QImage& decoded, const DocumentSink& sink) {
    if (decoded.isNull()) {
        return false;
    }
    return guarded([&] {
        QPDF pdf;
        pdf.emptyPDF();
        QImage alpha;
        if (decoded.hasAlphaChannel()) {
            alpha = decoded.convertToFormat(QImage::Format_Alpha8);
            bool opaque = true;
            for (int y = 0; y < alpha.height() && opaque; ++y) {
                const uchar* row = alpha.constScanLine(y);
                for (int x = 0; x < alpha.width() && opaque; ++x) {
                    opaque = row[x] == 0xFF;
                }
            }
            if (opaque) {
                alpha = QImage();
            }
        }
        const bool translucent = !alpha.isNull();
        const bool grey = decoded.isGrayscale();
        // Colours unmultiplied, so half-transparent pixels keep their colour under the mask.
        const QImage straight = decoded.hasAlphaChannel() ? decoded.convertToFormat(QImage::Format_ARGB32) : decoded;
        const QImage colour = straight.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        const int components = grey ? 1 : 3;
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        QPDFObjectHandle dictionary = imageDictionary(colour.width(), colour.height(), 8, deviceSpace(components));
        if (translucent) {
            QPDFObjectHandle mask = QPDFObjectHandle::newStream(&pdf);
            mask.replaceDict(imageDictionary(alpha.width(), alpha.height(), 8, deviceSpace(1)));
            mask.replaceStreamData(std::make_shared<RowsProvider>(alpha, alpha.width()), QPDFObjectHandle::newNull(),
                                   QPDFObjectHandle::newNull());
            dictionary.replaceKey("/SMask", mask);
        }
        stream.replaceDict(dictionary);
        stream.replaceStreamData(std::make_shared<RowsProvider>(colour, qsizetype(colour.width()) * components),
                                 QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        return writePage(pdf, page, stream, QSizeF(colour.size()), 1, sink);
    });
}

} // namespace printing
