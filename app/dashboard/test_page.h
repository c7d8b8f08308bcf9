#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace app {

/// What a test page says about the printer it is printed on.
struct TestPageText {
    QString printerName;
    QString queueName;
    QString paperName; ///< may be empty: the size is then given by its dimensions only
    QDateTime printedAt;
};

/// A one-page PDF of `widthMm` × `heightMm` (portrait as given) that shows the printer's name, its
/// queue, the paper and the time, inside a frame drawn 5 mm from the page's edge: a page that
/// tells at a glance whether the printer, the paper and its margins are what they should be.
/// Empty when the size is not a usable page (not finite, or too small to hold the frame).
QByteArray testPagePdf(const TestPageText& text, double widthMm, double heightMm);

/// The frame's distance from the page's edge, in millimetres.
inline constexpr double kTestPageFrameMm = 5.0;

} // namespace app
