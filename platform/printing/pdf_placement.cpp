#include "pdf_placement.h"

#include <cmath>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <exception>
#include <memory>

namespace printing {

namespace {

// qpdf itself accepts a header anywhere in the first kilobyte (some generators put junk first).
bool looksLikePdf(const QByteArray& bytes) {
    return bytes.left(1024).contains("%PDF-");
}

std::optional<int> pageNumber(const QString& text) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() ||
        !std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isDigit(); })) {
        return std::nullopt;
    }
    const int number = trimmed.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

QString pagesWord(int count) {
    return count == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(count);
}

} // namespace

PageSelection selectPages(const QString& ranges, int pageCount) {
    PageSelection selection;
    if (ranges.trimmed().isEmpty()) {
        selection.error = QStringLiteral("The page range is empty");
        return selection;
    }
    for (const QString& item : ranges.split(u',')) {
        const qsizetype dash = item.indexOf(u'-');
        const std::optional<int> first = pageNumber(dash < 0 ? item : item.left(dash));
        const std::optional<int> last = dash < 0 ? first : pageNumber(item.mid(dash + 1));
        if (!first || !last) {
            selection.error =
                QStringLiteral("Invalid page range \"%1\": use page numbers such as 1-3,5").arg(ranges);
            return {{}, selection.error};
        }
        if (*first > *last) {
            return {{},
                    QStringLiteral("Invalid page range \"%1\": %2 comes after %3")
                        .arg(item.trimmed())
                        .arg(*first)
                        .arg(*last)};
        }
        if (*first < 1 || *last > pageCount) {
            return {{},
                    QStringLiteral("Page range \"%1\" is outside the document's %2")
                        .arg(item.trimmed(), pagesWord(pageCount))};
        }
        for (int page = *first; page <= *last; ++page) {
            selection.pages.append(page);
        }
    }
    return selection;
}

PlacedPdf placePdfPages(const QByteArray& input, const std::optional<QSizeF>& paperPoints,
                        const std::optional<QString>& ranges, const QString& title) {
    if (!looksLikePdf(input)) {
        return {{}, 0, QStringLiteral("The document is not a PDF"), {}};
    }
    try {
        QPDF source;
        source.setSuppressWarnings(true);
        try {
            source.processMemoryFile("document.pdf", input.constData(), size_t(input.size()));
        } catch (const QPDFExc& error) {
            if (error.getErrorCode() == qpdf_e_password) {
                return {{}, 0, QStringLiteral("The PDF is encrypted with a password"), {}};
            }
            return {{},
                    0,
                    QStringLiteral("The PDF is damaged beyond repair: %1")
                        .arg(QString::fromStdString(error.getMessageDetail())),
                    {}};
        }
        std::vector<QPDFPageObjectHelper> sourcePages = QPDFPageDocumentHelper(source).getAllPages();
        const int count = int(sourcePages.size());
        if (count == 0) {
            return {{}, 0, QStringLiteral("The PDF has no pages"), {}};
        }
        QList<int> chosen;
        if (ranges) {
            PageSelection selection = selectPages(*ranges, count);
            if (!selection.error.isEmpty()) {
                return {{}, 0, selection.error, {}};
            }
            chosen = std::move(selection.pages);
        } else {
            for (int page = 1; page <= count; ++page) {
                chosen.append(page);
            }
        }

        QSizeF firstPageSize;
        {
            QPDFPageObjectHelper first = sourcePages.at(size_t(chosen.first() - 1));
            const QPDFObjectHandle::Rectangle box = first.getCropBox(false, false).getArrayAsRectangle();
            firstPageSize = QSizeF(std::abs(box.urx - box.llx), std::abs(box.ury - box.lly));
            QPDFObjectHandle rotate = first.getAttribute("/Rotate", false);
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
            resources.getKey("/XObject").replaceKey("/Page", form);
            QPDFObjectHandle placed = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
            placed.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            placed.replaceKey("/MediaBox",
                              QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
            placed.replaceKey("/Resources", resources);
            QPDFPageObjectHelper placedPage(placed);
            const std::string content = placedPage.placeFormXObject(
                form, "/Page", QPDFObjectHandle::Rectangle(0, 0, width, height), true, true, true);
            placed.replaceKey("/Contents", QPDFObjectHandle::newStream(&output, content));
            outputPages.addPage(placedPage, false);
        }
        QPDFObjectHandle info = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
        info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Tolvane"));
        output.getTrailer().replaceKey("/Info", info);

        QPDFWriter writer(output);
        writer.setOutputMemory();
        writer.setPreserveEncryption(false);
        writer.write();
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        return {QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize())),
                int(chosen.size()), QString(), firstPageSize};
    } catch (const std::exception& error) {
        // qpdf meets most damage only while reading the pages, after the file opened.
        return {{},
                0,
                QStringLiteral("The PDF is damaged beyond repair: %1").arg(QString::fromUtf8(error.what())),
                {}};
    }
}

} // namespace printing
