#pragma once

#include "printers.h"

#include <QImage>
#include <QPageLayout>
#include <QSizeF>
#include <QString>

namespace printing {

/// One page of one print job.
struct PageJob {
    QSizeF paperSize; ///< points, as the page comes out (width x height)
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    int copies = 1;
    QString title; ///< job name and document title
};

/// Where an image of `imageSize` lands on a page of `pageSize`: scaled up or down, proportions
/// kept, to fit the page entirely, and centred.
[[nodiscard]] QRectF fitCentred(const QSizeF& imageSize, const QSizeF& pageSize);

/// Prints `image` on one page for `printer` with no dialog and no progress window: no margins,
/// the image fitted and centred at its own resolution (it is embedded, never resampled).
/// Returns true once the print system has accepted the job; false when the page could not be
/// produced or the print system refused the job.
[[nodiscard]] bool printImagePage(const Printer& printer, const QImage& image, const PageJob& job);

} // namespace printing
