#include "driver_description.h"

// libcups 2.4 marks its PPD reader deprecated in favour of asking the printer through
// cupsCopyDestInfo; the queue's PPD is still what the scheduler and its filters print by, and
// the only place that names every size the way `lpoptions -l` shows it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <cmath>
#include <memory>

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

} // namespace

bool CustomPaperRange::allows(QSizeF size) const {
    const auto fits = [this](double width, double height) {
        return within(width, minimumPoints.width(), maximumPoints.width()) &&
               within(height, minimumPoints.height(), maximumPoints.height());
    };
    return fits(size.width(), size.height()) || fits(size.height(), size.width());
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
    for (int i = 0; i < ppd->num_sizes; ++i) {
        const ppd_size_t& size = ppd->sizes[i];
        // libcups lists the custom size as a size named "Custom"; it is the range below.
        if (qstrcmp(size.name, "Custom") == 0) {
            continue;
        }
        driver.papers.append({QString::fromUtf8(size.name), QSizeF(size.width, size.length)});
    }
    if (const ppd_option_t* pageSize = ppdFindOption(ppd.get(), "PageSize")) {
        driver.defaultPaper = QString::fromUtf8(pageSize->defchoice);
    }
    if (ppd->variable_sizes != 0) {
        driver.custom = CustomPaperRange{QSizeF(ppd->custom_min[0], ppd->custom_min[1]),
                                         QSizeF(ppd->custom_max[0], ppd->custom_max[1])};
    }
    return driver;
}

double roundToHundredths(double millimetres) {
    return std::round(millimetres * 100.0) / 100.0;
}

double pointsToMillimetres(double points) {
    return roundToHundredths(points * 25.4 / 72.0);
}

} // namespace printing

#pragma GCC diagnostic pop
