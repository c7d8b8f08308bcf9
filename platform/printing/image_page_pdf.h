#pragma once

#include "cups_submission.h"
#include "image_pass_through.h"

#include <QByteArrayView>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace printing {

/// One page of exactly `size` points (width x height as it comes out), no margins, titled.
struct PageSpec {
    QSizeF size;
    QString title;
};

/// Where an image of `imageSize` lands on a page of `pageSize`: scaled up or down, proportions
/// kept, to fit the page entirely, and centred.
[[nodiscard]] QRectF fitCentred(const QSizeF& imageSize, const QSizeF& pageSize);

/// Writes a one-page PDF holding `encoded` as it came (its spans, as `image` describes them),
/// fitted and centred, turned upright by the page's transform when EXIF says so. The PDF goes
/// into `sink` piece by piece; `encoded` must stay alive meanwhile. False when the sink refused
/// a piece or the PDF could not be made.
[[nodiscard]] bool writeImagePage(const PageSpec& page, QByteArrayView encoded, const PassThroughImage& image,
                                  const DocumentSink& sink);

/// The same for a decoded image: its pixels deflated, alpha (when not all opaque) as a soft mask.
[[nodiscard]] bool writeImagePage(const PageSpec& page, const QImage& decoded, const DocumentSink& sink);

} // namespace printing
