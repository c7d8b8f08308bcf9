#include "test_page.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr int kDotsPerInch = 600;

double dots(double millimetres) {
    return millimetres * kDotsPerInch / 25.4;
}

QString millimetres(double value) {
    return QString::number(std::round(value * 10) / 10, 'g', 6);
}

} // namespace

QByteArray testPagePdf(const TestPageText& text, double widthMm, double heightMm) {
    if (!std::isfinite(widthMm) || !std::isfinite(heightMm) || widthMm <= 2 * kTestPageFrameMm + 2 ||
        heightMm <= 2 * kTestPageFrameMm + 2) {
        return {};
    }
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kDotsPerInch);
        writer.setTitle(QStringLiteral("Test page for %1").arg(text.printerName));
        writer.setCreator(QStringLiteral("Tolvane"));
        // The page is the paper itself: no margins of the writer's own, the frame is ours.
        writer.setPageSize(
            QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
        writer.setPageOrientation(QPageLayout::Portrait);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);

        QPainter painter(&writer);
        const QRectF page(0, 0, dots(widthMm), dots(heightMm));
        const double inset = dots(kTestPageFrameMm);
        const QRectF frame = page.adjusted(inset, inset, -inset, -inset);
        QPen pen(Qt::black);
        pen.setWidthF(dots(0.3));
        painter.setPen(pen);
        painter.drawRect(frame);

        const QString paper = QStringLiteral("%1 × %2 mm").arg(millimetres(widthMm), millimetres(heightMm));
        const QStringList lines{
            QStringLiteral("Tolvane test page"),
            text.printerName,
            QStringLiteral("Queue: %1").arg(text.queueName),
            QStringLiteral("Paper: %1")
                .arg(text.paperName.isEmpty()
                         ? paper
                         : text.paperName + QStringLiteral(" (") + paper + QLatin1Char(')')),
            QStringLiteral("Printed: %1")
                .arg(QLocale::c().toString(text.printedAt, QStringLiteral("yyyy-MM-dd HH:mm:ss t"))),
            QStringLiteral("The frame is %1 mm inside the edge of the paper.")
                .arg(millimetres(kTestPageFrameMm)),
        };
        // One size for every line, as large as lets the longest fit the frame with room to spare;
        // small labels get small print rather than lines cut off.
        const QRectF area = frame.adjusted(inset / 2, inset / 2, -inset / 2, -inset / 2);
        QFont font(QStringLiteral("Inter"));
        double size = std::min(dots(6), area.height() / (lines.size() * 1.6));
        for (; size > dots(0.8); size *= 0.92) {
            font.setPixelSize(std::max(1, int(size)));
            const QFontMetricsF metrics(font);
            // A plain loop: clang 14 over GCC 12's library (the fuzz build) cannot take views over a QList.
            double widest = 0;
            for (const QString& line : lines) {
                widest = std::max(widest, metrics.horizontalAdvance(line));
            }
            if (widest <= area.width()) {
                break;
            }
        }
        font.setPixelSize(std::max(1, int(size)));
        const double lineHeight = QFontMetricsF(font).lineSpacing() * 1.3;
        double y = area.center().y() - lineHeight * lines.size() / 2;
        for (int i = 0; i < lines.size(); ++i) {
            QFont lineFont = font;
            lineFont.setBold(i <= 1);
            painter.setFont(lineFont);
            painter.drawText(QRectF(area.left(), y, area.width(), lineHeight), Qt::AlignCenter, lines.at(i));
            y += lineHeight;
        }
        painter.end();
    }
    return pdf;
}

} // namespace app
