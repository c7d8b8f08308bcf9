/*
 * Builds the PDF that goes to the printer: it picks pages from a source document, optionally fits
 * each onto a given paper, or joins several prepared documents into one, and streams the result to
 * a sink. Pages are vetted for nesting, image size and content size before anything is copied,
 * because copying and later filtering are where a hostile or huge page would cost stack and
 * memory. qpdf reads stream data lazily, so the input bytes and source documents must stay alive
 * until the writer has finished. Output starts only with the final write; a failure there can
 * leave the sink with a partial document, which the returned error tells the caller to discard.
 */
#include "pdf_placement.h"

#include "page_ranges.h"

#include <cmath>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

namespace printing {

namespace {

// qpdf itself accepts a header anywhere in the first kilobyte (some generators put junk first).
bool looksLikePdf(QByteArrayView bytes) {
    // The min keeps first() within bounds for input shorter than a kilobyte.
    return bytes.first(std::min<qsizetype>(bytes.size(), 1024)).indexOf(QByteArrayView("%PDF-")) >= 0;
}

// Hands qpdf's output to the sink as it is written.
class SinkPipeline final : public Pipeline {
public:
    // Keeps a reference to the sink, which must therefore outlive the pipeline.
    explicit SinkPipeline(const DocumentSink& sink)
        : Pipeline("document sink", nullptr)
        , m_sink(sink) {}
    void write(unsigned char const* data, size_t length) override {
        // Empty writes are not passed on. A sink that returns false ends the writing by exception,
        // as write() has no result to report it with.
        if (length > 0 && !m_sink(reinterpret_cast<const char*>(data), length)) {
            throw SinkRefused();
        }
    }
    // Nothing to flush: each write has already reached the sink.
    void finish() override {}

    struct SinkRefused : std::runtime_error {
        SinkRefused()
            : std::runtime_error("the output stopped taking the document") {}
    };

private:
    const DocumentSink& m_sink;
};

// Counts what a stream inflates to, keeping none of it; stops once past the limit.
class CountingPipeline final : public Pipeline {
public:
    explicit CountingPipeline(qint64 limit)
        : Pipeline("content counter", nullptr)
        , m_limit(limit) {}
    // Throws on the first block that takes the total past the limit, so the rest of the stream
    // need not be inflated. A total of exactly the limit is still allowed.
    void write(unsigned char const* /*data*/, size_t length) override {
        m_count += qint64(length);
        if (m_count > m_limit) {
            throw TooMuch();
        }
    }
    void finish() override {}
    // Not derived from std::exception, so a handler for that type on the way up cannot swallow it
    // before contentPastLimit sees it.
    struct TooMuch {};

private:
    qint64 m_limit;
    qint64 m_count = 0;
};

// True when the page's content streams together inflate past `limit` bytes.
bool contentPastLimit(QPDFObjectHandle page, qint64 limit) {
    // /Contents may be one stream or an array of streams that together form the page's content.
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isArray()) {
        streams = contents.getArrayAsVector();
    } else {
        streams.push_back(contents);
    }
    // One counter serves all the streams, so the limit applies to their sum: with a limit of 100,
    // streams of 60 and 50 bytes are too much.
    CountingPipeline counter(limit);
    try {
        for (QPDFObjectHandle& stream : streams) {
            if (stream.isStream()) {
                // Decodes general-purpose filters such as Flate and LZW, with warnings suppressed.
                stream.pipeStreamData(&counter, 0, qpdf_dl_generalized, true, false);
            }
        }
    } catch (const CountingPipeline::TooMuch&) {
        return true;
    }
    return false;
}

PlacedPdf refused(const QString& why) {
    return {{}, 0, why, PlacedPdf::Problem::Refused};
}

// Samples of one image XObject, in bytes once decoded; 0 for a stream that is no image.
double imageBytes(QPDFObjectHandle dictionary) {
    if (!dictionary.getKey("/Subtype").isNameAndEquals("/Image")) {
        return 0;
    }
    QPDFObjectHandle width = dictionary.getKey("/Width");
    QPDFObjectHandle height = dictionary.getKey("/Height");
    if (!width.isInteger() || !height.isInteger()) {
        return 0;
    }
    double components = 4; // the most any colour space needs per sample, for those not named here
    double bits = 8;
    QPDFObjectHandle bitsKey = dictionary.getKey("/BitsPerComponent");
    if (bitsKey.isInteger()) {
        bits = double(bitsKey.getIntValue());
    }
    QPDFObjectHandle space = dictionary.getKey("/ColorSpace");
    if (space.isArray() && space.getArrayNItems() > 0) {
        QPDFObjectHandle family = space.getArrayItem(0);
        // An /Indexed image stores one palette index per sample, whatever the palette's own colour
        // space.
        if (family.isNameAndEquals("/Indexed") || family.isNameAndEquals("/CalGray") ||
            family.isNameAndEquals("/Separation")) {
            components = 1;
        } else if (family.isNameAndEquals("/ICCBased") && space.getArrayNItems() > 1 &&
                   space.getArrayItem(1).isStream() &&
                   space.getArrayItem(1).getDict().getKey("/N").isInteger()) {
            // /N in an ICC profile's stream states its number of components.
            components = double(space.getArrayItem(1).getDict().getKey("/N").getIntValue());
        } else if (family.isNameAndEquals("/CalRGB") || family.isNameAndEquals("/Lab")) {
            components = 3;
        }
    } else if (space.isNameAndEquals("/DeviceGray")) {
        components = 1;
    } else if (space.isNameAndEquals("/DeviceRGB")) {
        components = 3;
    }
    // A stencil mask has one bit per pixel, which overrides the values found above.
    if (dictionary.getKey("/ImageMask").isBool() && dictionary.getKey("/ImageMask").getBoolValue()) {
        components = 1;
        bits = 1;
    }
    return double(width.getIntValue()) * double(height.getIntValue()) * components * bits / 8.0;
}

// Gives the values one step below an object: a stream's are those of its dictionary, an array's
// its items. A scalar has none.
std::vector<QPDFObjectHandle> childrenOf(QPDFObjectHandle object) {
    if (object.isStream()) {
        object = object.getDict();
    }
    if (object.isArray()) {
        return object.getArrayAsVector();
    }
    std::vector<QPDFObjectHandle> children;
    if (object.isDictionary()) {
        for (const std::string& key : object.getKeys()) {
            // A page's parent leads to every other page: the pages chosen are walked one by one.
            if (key != "/Parent") {
                children.push_back(object.getKey(key));
            }
        }
    }
    return children;
}

// Walks what `page` reaches, without recursion (qpdf's own copying recurses, one level of
// its stack a level of nesting): a reason to refuse the page, or nothing. `seen` carries over
// from page to page, so shared resources are walked once.
std::optional<PlacedPdf> inspectPage(QPDFObjectHandle page, const PlacementLimits& limits,
                                     std::set<QPDFObjGen>& seen) {
    // One level of the walk: an object's children and the index of the next one to visit. The
    // stack of frames stands in for the call stack, so deep nesting uses heap memory and can be
    // measured.
    struct Frame {
        std::vector<QPDFObjectHandle> children;
        std::size_t next = 0;
    };
    std::vector<Frame> path;
    path.push_back({childrenOf(page)});
    while (!path.empty()) {
        // This reference is good only until the push at the end of the loop, which may reallocate
        // the vector.
        Frame& top = path.back();
        if (top.next == top.children.size()) {
            path.pop_back();
            continue;
        }
        QPDFObjectHandle child = top.children[top.next++];
        // Only indirect objects have an identity to remember, and only they can form a cycle, so
        // this check also guarantees that the walk ends.
        if (child.isIndirect() && !seen.insert(child.getObjGen()).second) {
            continue;
        }
        if (!child.isArray() && !child.isDictionary() && !child.isStream()) {
            continue;
        }
        // Images are checked wherever they are reached, including inside forms and as soft masks
        // of other images.
        if (child.isStream()) {
            const double bytes = imageBytes(child.getDict());
            if (bytes > double(limits.maxImageBytes)) {
                return PlacedPdf{{},
                                 0,
                                 QStringLiteral("an image of %1 × %2 pixels to decode")
                                     .arg(child.getDict().getKey("/Width").getIntValue())
                                     .arg(child.getDict().getKey("/Height").getIntValue()),
                                 PlacedPdf::Problem::TooLarge};
            }
        }
        // The page itself is the first frame. With a limit of 3, a container within a container of
        // the page is still entered, and one more level down is refused.
        if (int(path.size()) >= limits.maxNesting) {
            return PlacedPdf{{},
                             0,
                             QStringLiteral("its objects nest more than %1 deep").arg(limits.maxNesting),
                             PlacedPdf::Problem::TooComplex};
        }
        path.push_back({childrenOf(child)});
    }
    return std::nullopt;
}

QString pagesWord(int count) {
    return count == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(count);
}

} // namespace

// Turns a list into page numbers in the order written, repeats included: "5,1-3,1" gives 5, 1, 2,
// 3, 1. The first bad item ends it with an error and no pages, so a caller never prints half a
// list. Without an error there is at least one page.
PageSelection selectPages(const QString& ranges, int pageCount, int maxPages) {
    PageSelection selection;
    if (ranges.trimmed().isEmpty()) {
        selection.error = QStringLiteral("The page range is empty");
        return selection;
    }
    for (const QString& item : ranges.split(u',')) {
        const qsizetype dash = item.indexOf(u'-');
        // A single page is a range of one. In "-3" the left side is empty, and in "1-2-3" the
        // right side is "2-3"; neither is a number, so both are refused, as is the empty item in
        // "1,,2".
        const std::optional<int> first = pageNumber(dash < 0 ? item : item.left(dash));
        const std::optional<int> last = dash < 0 ? first : pageNumber(item.mid(dash + 1));
        if (!first || !last) {
            selection.error = QStringLiteral("Invalid page range \"%1\": use page numbers such as 1-3,5")
                                  .arg(quotedInput(ranges));
            return {{}, selection.error};
        }
        if (*first > *last) {
            return {{},
                    QStringLiteral("Invalid page range \"%1\": %2 comes after %3")
                        .arg(quotedInput(item.trimmed()))
                        .arg(*first)
                        .arg(*last)};
        }
        // Page numbers start at 1, so "0-2" is refused here.
        if (*first < 1 || *last > pageCount) {
            return {{},
                    QStringLiteral("Page range \"%1\" is outside the document's %2")
                        .arg(quotedInput(item.trimmed()), pagesWord(pageCount))};
        }
        // Checked before the loop, so a huge range adds nothing. With 3 pages held, "5-6" makes 3
        // + 6 - 5 + 1 = 5. Repeats count each time.
        if (qint64(selection.pages.size()) + *last - *first + 1 > maxPages) {
            return {{}, QStringLiteral("The page list gives more than %1 pages").arg(maxPages)};
        }
        for (int page = *first; page <= *last; ++page) {
            selection.pages.append(page);
        }
    }
    return selection;
}

// Collects the streamed output in memory. The bytes are handed over only on success, so a partial
// document is dropped with the local buffer. Running out of memory, which the streaming overload
// throws on, becomes an ordinary refusal here.
PlacedPdf placePdfPages(const QByteArray& input, const std::optional<QSizeF>& paperPoints,
                        const std::optional<QString>& ranges, const QString& title) {
    QByteArray pdf;
    const DocumentSink sink = [&pdf](const char* data, std::size_t size) {
        pdf.append(data, qsizetype(size));
        return true;
    };
    PlacedPdf placed;
    try {
        placed = placePdfPages(QByteArrayView(input), paperPoints, ranges, title, sink);
    } catch (const std::bad_alloc&) {
        return refused(QStringLiteral("The PDF is too large to prepare"));
    }
    if (placed.error.isEmpty()) {
        placed.pdf = std::move(pdf);
    }
    return placed;
}

// Checks first, then copies, then writes. Problems with the document come back as a PlacedPdf with
// an error; only std::bad_alloc leaves as an exception, for the caller to handle.
PlacedPdf placePdfPages(QByteArrayView input, const std::optional<QSizeF>& paperPoints,
                        const std::optional<QString>& ranges, const QString& title, const DocumentSink& sink,
                        const PlacementLimits& limits) {
    const int maxPages = limits.maxPages;
    if (!looksLikePdf(input)) {
        return refused(QStringLiteral("The document is not a PDF"));
    }
    try {
        QPDF source;
        source.setSuppressWarnings(true);
        try {
            // qpdf reads from the caller's buffer without copying it, so `input` must stay valid
            // until the write below is done.
            source.processMemoryFile("document.pdf", input.data(), size_t(input.size()));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const QPDFExc& error) {
            if (error.getErrorCode() == qpdf_e_password) {
                return refused(QStringLiteral("The PDF is encrypted with a password"));
            }
            return refused(QStringLiteral("The PDF is damaged beyond repair: %1")
                               .arg(quotedInput(QString::fromStdString(error.getMessageDetail()))));
        }
        std::vector<QPDFPageObjectHelper> sourcePages = QPDFPageDocumentHelper(source).getAllPages();
        const int count = int(sourcePages.size());
        if (count == 0) {
            return refused(QStringLiteral("The PDF has no pages"));
        }
        QList<int> chosen;
        // With a list, the page limit applies to the pages chosen, not to the document: 2 pages
        // out of a very long PDF are fine.
        if (ranges) {
            PageSelection selection = selectPages(*ranges, count, maxPages);
            if (!selection.error.isEmpty()) {
                return refused(selection.error);
            }
            chosen = std::move(selection.pages);
        } else {
            if (count > maxPages) {
                return refused(QStringLiteral("The PDF has more than %1 pages").arg(maxPages));
            }
            for (int page = 1; page <= count; ++page) {
                chosen.append(page);
            }
        }

        // Runs over all chosen pages before the first copy, since copying an object nested too
        // deep would already exhaust the stack.
        std::set<QPDFObjGen> seen;
        for (const int number : chosen) {
            if (std::optional<PlacedPdf> refusal =
                    inspectPage(sourcePages.at(size_t(number - 1)).getObjectHandle(), limits, seen)) {
                return *refusal;
            }
        }
        // Placed on a paper, a page's content is read whole into the form that carries it, and the
        // worker's memory limit stops one that inflates too far; kept as it is, the content would
        // go to the scheduler's filters unread, so it is counted here instead.
        std::set<int> counted;
        for (const int number : chosen) {
            // With a paper size nothing is counted, and a page listed twice is inflated only once.
            if (!paperPoints && counted.insert(number).second &&
                contentPastLimit(sourcePages.at(size_t(number - 1)).getObjectHandle(),
                                 limits.maxContentBytes)) {
                return PlacedPdf{
                    {},
                    0,
                    QStringLiteral("its page content inflates past %1 MiB").arg(limits.maxContentBytes >> 20),
                    PlacedPdf::Problem::TooLarge};
            }
        }

        QSizeF firstPageSize;
        {
            // `chosen` is never empty here: an error-free selection holds a page, and the document
            // has at least one.
            QPDFPageObjectHelper first = sourcePages.at(size_t(chosen.first() - 1));
            const QPDFObjectHandle::Rectangle box = first.getCropBox(false, false).getArrayAsRectangle();
            // A PDF rectangle may name any two opposite corners, so the differences can be
            // negative.
            firstPageSize = QSizeF(std::abs(box.urx - box.llx), std::abs(box.ury - box.lly));
            QPDFObjectHandle rotate = first.getAttribute("/Rotate", false);
            // Odd quarter turns swap the sides: 612 × 792 with /Rotate 90 is seen as 792 × 612,
            // while 180 leaves it alone. A rotation of -90 gives -1, which also counts as odd.
            if (rotate.isInteger() && (rotate.getIntValue() / 90) % 2 != 0) {
                firstPageSize.transpose();
            }
        }

        QPDF output;
        output.emptyPDF();
        output.setSuppressWarnings(true);
        QPDFPageDocumentHelper outputPages(output);
        for (const int number : chosen) {
            QPDFPageObjectHelper page = sourcePages.at(size_t(number - 1));
            // Without a paper size the page keeps its own boxes, rotation and content.
            if (!paperPoints) {
                // A page chosen twice is copied once; qpdf gives the second use an object of its own.
                outputPages.addPage(QPDFPageObjectHelper(output.copyForeignObject(page.getObjectHandle())),
                                    false);
                continue;
            }
            const double width = paperPoints->width();
            const double height = paperPoints->height();
            // The form carries the page's rotation and user unit in its matrix, so placing it
            // upright on the paper fits what a viewer shows, not the raw media box.
            QPDFObjectHandle form = output.copyForeignObject(page.getFormXObjectForPage(true));
            QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
            // The key has to match the name given to placeFormXObject below, or the content would
            // draw a form that the page does not have.
            resources.getKey("/XObject").replaceKey("/Page", form);
            // A page in the page tree has to be an indirect object, so it is made one before it is
            // added.
            QPDFObjectHandle placed = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
            placed.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            placed.replaceKey("/MediaBox",
                              QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
            placed.replaceKey("/Resources", resources);
            QPDFPageObjectHelper placedPage(placed);
            // The three flags make it allow for the page's own transformations, shrink and
            // enlarge. The form keeps its proportions and is centred: a 300 × 400 pt page on 600 ×
            // 1000 pt paper is doubled to 600 × 800, with 100 pt free above and below.
            const std::string content = placedPage.placeFormXObject(
                form, "/Page", QPDFObjectHandle::Rectangle(0, 0, width, height), true, true, true);
            placed.replaceKey("/Contents", QPDFObjectHandle::newStream(&output, content));
            outputPages.addPage(placedPage, false);
        }
        QPDFObjectHandle info = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
        // qpdf takes UTF-8 here and picks a PDF string encoding that can hold it, so titles beyond
        // ASCII survive.
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
        info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Tolvane"));
        output.getTrailer().replaceKey("/Info", info);

        // Declared before the writer, so it outlives the writer that points to it.
        SinkPipeline pipeline(sink);
        QPDFWriter writer(output);
        writer.setOutputPipeline(&pipeline);
        writer.setPreserveEncryption(false);
        // Streams go out as they came: decoding them only to compress them again costs time, and
        // a stream that inflates a thousandfold costs memory too.
        writer.setDecodeLevel(qpdf_dl_none);
        // The sink gets its first bytes here; every refusal above leaves it untouched.
        writer.write();
        // The pdf field stays empty, as the bytes went to the sink. The size is that of the first
        // chosen page as seen in the source, not of the paper.
        return {{}, int(chosen.size()), QString(), PlacedPdf::Problem::None, firstPageSize};
    } catch (const std::bad_alloc&) {
        // Has to come before the std::exception handler, which would otherwise report a lack of
        // memory as damage.
        throw;
    } catch (const SinkPipeline::SinkRefused&) {
        return refused(QStringLiteral("The prepared PDF could not be written"));
    } catch (const std::exception& error) {
        // qpdf meets most damage only while reading the pages, after the file opened.
        return refused(QStringLiteral("The PDF is damaged beyond repair: %1")
                           .arg(quotedInput(QString::fromUtf8(error.what()))));
    }
}

// Appends the parts in order, each repeated as a whole: a 3-page part with 2 copies gives 1, 2, 3,
// 1, 2, 3. Pages go in as they are, without fitting. A failure in one part fails the whole join.
PlacedPdf joinPdfs(const QList<JoinedPdf>& parts, const QString& title, const DocumentSink& sink,
                   int maxPages) {
    try {
        QPDF output;
        output.emptyPDF();
        output.setSuppressWarnings(true);
        QPDFPageDocumentHelper outputPages(output);
        // The parts are read as the output is written: they stay open until then.
        std::vector<std::unique_ptr<QPDF>> sources;
        qint64 pages = 0;
        for (const JoinedPdf& part : parts) {
            auto source = std::make_unique<QPDF>();
            source->setSuppressWarnings(true);
            source->processMemoryFile("part.pdf", part.pdf.data(), size_t(part.pdf.size()));
            const std::vector<QPDFPageObjectHelper> sourcePages =
                QPDFPageDocumentHelper(*source).getAllPages();
            // Counted with copies and before this part's pages are added, so a large copy count is
            // stopped before it costs anything: 40 pages in 30 copies are 1200.
            pages += qint64(sourcePages.size()) * part.copies;
            if (pages > maxPages) {
                return {
                    {}, 0, QStringLiteral("more than %1 pages").arg(maxPages), PlacedPdf::Problem::TooLarge};
            }
            for (int copy = 0; copy < part.copies; ++copy) {
                for (const QPDFPageObjectHelper& page : sourcePages) {
                    // A page used again is copied once; qpdf gives each further use a shallow copy.
                    outputPages.addPage(
                        QPDFPageObjectHelper(output.copyForeignObject(page.getObjectHandle())), false);
                }
            }
            // Moving the pointer leaves the QPDF object where it is, so what was copied from it
            // can still read its streams.
            sources.push_back(std::move(source));
        }
        QPDFObjectHandle info = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
        info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Tolvane"));
        output.getTrailer().replaceKey("/Info", info);
        SinkPipeline pipeline(sink);
        QPDFWriter writer(output);
        writer.setOutputPipeline(&pipeline);
        // Keeps the streams encoded as they arrived, as in placePdfPages.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
        // No first page size is given for a joined document.
        return {{}, int(pages), QString(), PlacedPdf::Problem::None, {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        // A sink that refuses data also ends up here, with its own message as the reason.
        return refused(QStringLiteral("The prepared documents could not be joined: %1")
                           .arg(quotedInput(QString::fromUtf8(error.what()))));
    }
}

} // namespace printing
