#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace printing {

/// The 1-based page numbers that a range text such as "1-3,5" selects, in its order, or the
/// reason it cannot: empty text, bad syntax, a descending range, or a page outside 1..pageCount.
struct PageSelection {
    QList<int> pages;
    QString error;
};
[[nodiscard]] PageSelection selectPages(const QString& ranges, int pageCount);

/// A PDF made for printing, or the reason it could not be made (then `pdf` is empty).
struct PlacedPdf {
    QByteArray pdf;
    int pages = 0;
    QString error;
    QSizeF firstPageSize; ///< points, as a viewer shows the first chosen page (its rotation applied)
};

/// Reads a PDF and writes the one to print: the chosen pages (all when `ranges` is absent), in
/// order. With a paper size (points), each page becomes a form drawn on a page of exactly that
/// size, scaled to fit entirely and centred (its own rotation applied first); without one, each
/// page keeps its own size and rotation. Pages stay vector: text stays text. `title` becomes the
/// document's title. The result is never encrypted.
/// Fails, with a text that says which, for bytes that are not a PDF, a PDF damaged beyond
/// repair, one that needs a password, one with no pages, and a bad or outside range.
[[nodiscard]] PlacedPdf placePdfPages(const QByteArray& input, const std::optional<QSizeF>& paperPoints,
                                      const std::optional<QString>& ranges, const QString& title);

} // namespace printing
