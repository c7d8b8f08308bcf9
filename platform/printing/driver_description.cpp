#include "driver_description.h"

// libcups 2.4 marks its PPD reader deprecated in favour of asking the printer through
// cupsCopyDestInfo; the queue's PPD is still what the scheduler and its filters print by, and
// the only place that names every size the way `lpoptions -l` shows it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#include <cups/pwg.h>

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

namespace printing {

namespace {

struct PpdClose {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};

// Half a point either way: drivers round their sizes to whole or half points.
constexpr double kRangeSlackPoints = 0.5;

bool within(double value, double low, double high) {
    return value >= low - kRangeSlackPoints && value <= high + kRangeSlackPoints;
}

// The dimensions a PWG name states ("na_number-10_4.125x9.5in": 104.775 mm, which libcups's
// table keeps as 104.77), rounded to 0.01 mm; libcups's own figures when the name states none.
QSizeF standardSize(const pwg_media_t& media) {
    static const QRegularExpression stated(QStringLiteral("_([0-9.]+)x([0-9.]+)(mm|in)$"));
    const QRegularExpressionMatch match = stated.match(QString::fromUtf8(media.pwg));
    if (match.hasMatch()) {
        const double unit = match.captured(3) == QLatin1String("in") ? 25.4 : 1.0;
        return {roundToHundredths(match.captured(1).toDouble() * unit),
                roundToHundredths(match.captured(2).toDouble() * unit)};
    }
    return {media.width / 100.0, media.length / 100.0};
}

} // namespace

bool CustomPaperRange::allows(QSizeF size) const {
    const auto fits = [this](double width, double height) {
        return within(width, minimumPoints.width(), maximumPoints.width()) &&
               within(height, minimumPoints.height(), maximumPoints.height());
    };
    return fits(size.width(), size.height()) || fits(size.height(), size.width());
}

QSizeF CustomPaperRange::minimumMm() const {
    return {pointsToMillimetres(minimumPoints.width()), pointsToMillimetres(minimumPoints.height())};
}

QSizeF CustomPaperRange::maximumMm() const {
    return {pointsToMillimetres(maximumPoints.width()), pointsToMillimetres(maximumPoints.height())};
}

QSizeF paperSizeMm(const QString& name, QSizeF sizePoints) {
    // Hundredths of a millimetre, as PWG measures.
    const long width = std::lround(sizePoints.width() * 2540.0 / 72.0);
    const long length = std::lround(sizePoints.height() * 2540.0 / 72.0);
    // Half a millimetre: more than a driver's rounding to whole points, less than any two
    // standard sizes apart.
    const auto near = [&](const pwg_media_t* media) {
        return media != nullptr && std::abs(media->width - width) <= 50 &&
               std::abs(media->length - length) <= 50;
    };
    const QByteArray key = name.toUtf8();
    // "4x6.Borderless", "A4.Duplex": the size is the part before the variant.
    const QByteArray base = key.left(key.indexOf('.') < 0 ? key.size() : key.indexOf('.'));
    const pwg_media_t* candidates[] = {
        pwgMediaForPWG(key.constData()),
        pwgMediaForPPD(key.constData()),
        pwgMediaForPPD(base.constData()),
        pwgMediaForSize(int(width), int(length)),
    };
    for (const pwg_media_t* media : candidates) {
        // A size libcups only made up from the dimensions has no standard to tell.
        if (near(media) && media->pwg != nullptr && qstrncmp(media->pwg, "custom_", 7) != 0) {
            return standardSize(*media);
        }
    }
    return {pointsToMillimetres(sizePoints.width()), pointsToMillimetres(sizePoints.height())};
}

const DriverPaper* DriverDescription::paper(const QString& name) const {
    for (const DriverPaper& candidate : papers) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

const DriverPaper* DriverDescription::defaultOrFirst() const {
    if (const DriverPaper* named = paper(defaultPaper)) {
        return named;
    }
    // CUPS writes "DefaultPageSize: 4x6" for a printer whose only 4x6 is "4x6.Borderless".
    if (!defaultPaper.isEmpty()) {
        for (const DriverPaper& candidate : papers) {
            if (candidate.name.startsWith(defaultPaper + u'.')) {
                return &candidate;
            }
        }
    }
    return papers.isEmpty() ? nullptr : &papers.first();
}

std::optional<DriverDescription> readDriverDescription(const QString& ppdPath) {
    const std::unique_ptr<ppd_file_t, PpdClose> ppd(ppdOpenFile(ppdPath.toLocal8Bit().constData()));
    if (!ppd) {
        return std::nullopt;
    }
    DriverDescription driver;
    const ppd_option_t* pageSize = ppdFindOption(ppd.get(), "PageSize");
    for (int i = 0; i < ppd->num_sizes; ++i) {
        const ppd_size_t& size = ppd->sizes[i];
        // libcups lists the custom size as a size named "Custom"; it is the range below.
        if (qstrcmp(size.name, "Custom") == 0) {
            continue;
        }
        DriverPaper paper;
        paper.name = QString::fromUtf8(size.name);
        paper.sizePoints = QSizeF(size.width, size.length);
        paper.sizeMm = paperSizeMm(paper.name, paper.sizePoints);
        const ppd_choice_t* choice =
            pageSize != nullptr ? ppdFindChoice(const_cast<ppd_option_t*>(pageSize), size.name) : nullptr;
        paper.label =
            choice != nullptr && choice->text[0] != '\0' ? QString::fromUtf8(choice->text) : paper.name;
        driver.papers.append(paper);
    }
    if (pageSize != nullptr) {
        driver.defaultPaper = QString::fromUtf8(pageSize->defchoice);
    }
    // "*cupsFilter2: "source destination cost program"": the destination is what the printer
    // receives.
    for (ppd_attr_t* filter = ppdFindAttr(ppd.get(), "cupsFilter2", nullptr); filter != nullptr;
         filter = ppdFindNextAttr(ppd.get(), "cupsFilter2", nullptr)) {
        const QStringList fields = QString::fromUtf8(filter->value).simplified().split(u' ');
        if (fields.size() >= 2 && !driver.printerFormats.contains(fields.at(1))) {
            driver.printerFormats.append(fields.at(1));
        }
    }
    if (ppd->variable_sizes != 0) {
        driver.custom = CustomPaperRange{QSizeF(ppd->custom_min[0], ppd->custom_min[1]),
                                         QSizeF(ppd->custom_max[0], ppd->custom_max[1])};
    }
    return driver;
}

QString documentFormatName(const QString& mimeType) {
    static const std::pair<const char*, const char*> names[] = {
        {"application/pdf", "PDF"},
        {"image/jpeg", "JPEG"},
        {"image/png", "PNG"},
        {"image/pwg-raster", "PWG raster"},
        {"image/urf", "Apple raster (URF)"},
        {"application/postscript", "PostScript"},
        {"application/vnd.hp-pcl", "PCL"},
        {"application/vnd.zebra-zpl", "ZPL"},
        {"application/vnd.eltron-epl", "EPL"},
        {"application/vnd.epson.escpos", "ESC/POS"},
    };
    for (const auto& [type, name] : names) {
        if (mimeType == QLatin1String(type)) {
            return QString::fromLatin1(name);
        }
    }
    return mimeType;
}

double roundToHundredths(double millimetres) {
    return std::round(millimetres * 100.0) / 100.0;
}

double pointsToMillimetres(double points) {
    return roundToHundredths(points * 25.4 / 72.0);
}

} // namespace printing

#pragma GCC diagnostic pop
