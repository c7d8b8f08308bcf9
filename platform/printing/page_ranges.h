#pragma once

// Page lists such as "1-3,5", read the same way wherever they are checked: by the HTTP front
// before any work, and by the document worker against the document.

#include <QChar>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <optional>

namespace printing {

/// A page number of a list: digits only (spaces around allowed), no sign.
inline std::optional<int> pageNumber(QStringView text) {
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty() ||
        !std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isDigit(); })) {
        return std::nullopt;
    }
    bool ok = false;
    const int number = trimmed.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

/// How many pages a list gives, counted without expanding it and without the document: nothing
/// when the text is not a list of pages and ascending ranges (the document's reader then says
/// why). Stops counting past `stopAbove`, and then gives `stopAbove` + 1.
inline std::optional<qint64> pagesInRanges(QStringView ranges, qint64 stopAbove) {
    qint64 count = 0;
    for (const QStringView item : ranges.tokenize(u',')) {
        const qsizetype dash = item.indexOf(u'-');
        const std::optional<int> first = pageNumber(dash < 0 ? item : item.left(dash));
        const std::optional<int> last = dash < 0 ? first : pageNumber(item.mid(dash + 1));
        if (!first || !last || *first > *last) {
            return std::nullopt;
        }
        count += qint64(*last) - *first + 1;
        if (count > stopAbove) {
            return stopAbove + 1;
        }
    }
    return count;
}

/// `text` as an error may quote the caller's input: at most 200 characters, and "…" when cut.
inline QString quotedInput(QStringView text) {
    constexpr qsizetype kMost = 200;
    return text.size() <= kMost ? text.toString() : text.left(kMost).toString() + QChar(0x2026);
}

} // namespace printing
