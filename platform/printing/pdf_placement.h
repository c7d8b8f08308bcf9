#pragma once

#include "cups_submission.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace printing {

/// The 1-based page numbers that a range text such as "1-3,5" selects, in its order, or the
/// reason it cannot: empty text, bad syntax, a descending range, a page outside 1..pageCount, or
/// more than `maxPages` pages in all. Errors quote at most 200 characters of the text.
struct PageSelection {
    QList<int> pages;
    QString error;
};
[[nodiscard]] PageSelection selectPages(const QString& ranges, int pageCount, int maxPages = 0x7fffffff);

/// A PDF made for printing, or the reason it could not be made (then `pdf` is empty).
struct PlacedPdf {
    /// What kind of reason: the document's own (not a PDF, damaged, encrypted, no pages, bad
    /// range), or a document that asks for more than the limits allow.
    enum class Problem { None, Refused, TooComplex, TooLarge };
    QByteArray pdf;
    int pages = 0;
    QString error;
    Problem problem = Problem::None;
    QSizeF firstPageSize; ///< points, as a viewer shows the first chosen page (its rotation applied)
};

/// What a document may ask for before it is refused.
struct PlacementLimits {
    int maxPages = 0x7fffffff;                 ///< pages made, counting pages chosen twice
    int maxNesting = 10000;                    ///< objects each reached through the one before
    qint64 maxImageBytes = 0x7fffffffffffffff; ///< an image's decoded samples
    /// A chosen page's content streams, inflated, when the page keeps its own size (placed on a
    /// paper, the content is read into memory and the memory limit stops it): a page that
    /// inflates a thousandfold never reaches the scheduler's filters unread.
    qint64 maxContentBytes = qint64{256} << 20;
};

/// Reads a PDF and writes the one to print: the chosen pages (all when `ranges` is absent), in
/// order. With a paper size (points), each page becomes a form drawn on a page of exactly that
/// size, scaled to fit entirely and centred (its own rotation applied first); without one, each
/// page keeps its own size and rotation. Pages stay vector: text stays text, and streams keep
/// their compression. `title` becomes the document's title. The result is never encrypted.
/// Fails, with a text that says which, for bytes that are not a PDF, a PDF damaged beyond
/// repair, one that needs a password, one with no pages, and a bad or outside range.
[[nodiscard]] PlacedPdf placePdfPages(const QByteArray& input, const std::optional<QSizeF>& paperPoints,
                                      const std::optional<QString>& ranges, const QString& title);

/// The same, written into `sink` piece by piece (then `pdf` stays empty), within `limits`: a
/// page that reaches objects nested deeper than allowed is TooComplex, one that holds an image
/// larger than allowed is TooLarge, both found before anything is copied. A sink that refuses a
/// piece ends it with an error. Running out of memory is not an answer: std::bad_alloc goes to
/// the caller.
[[nodiscard]] PlacedPdf placePdfPages(QByteArrayView input, const std::optional<QSizeF>& paperPoints,
                                      const std::optional<QString>& ranges, const QString& title,
                                      const DocumentSink& sink, const PlacementLimits& limits = {});

/// One PDF to join, and how many times its pages follow each other.
struct JoinedPdf {
    QByteArrayView pdf;
    int copies = 1;
};

/// Writes into `sink` one PDF of the parts' pages, in order, each page as it is (size, rotation),
/// a part's pages repeated `copies` times in a row, titled `title`. More than `maxPages` pages
/// is TooLarge; a part that cannot be read is Refused. Running out of memory is not an answer:
/// std::bad_alloc goes to the caller.
[[nodiscard]] PlacedPdf joinPdfs(const QList<JoinedPdf>& parts, const QString& title,
                                 const DocumentSink& sink, int maxPages);

} // namespace printing
