#include "paper_matching.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace printing {

namespace {

// Comparisons in unrounded millimetres, with room for the arithmetic's last bits.
constexpr double kEpsilon = 1e-9;

QSizeF rounded(QSizeF millimetres) {
    return {roundToHundredths(millimetres.width()), roundToHundredths(millimetres.height())};
}

// The larger of the two sides' differences, the better way up; infinite when neither way is
// within the tolerance.
double distance(QSizeF asked, QSizeF paper) {
    const auto apart = [](double a, double b, double c, double d) {
        const double worst = std::max(std::abs(a - b), std::abs(c - d));
        return worst <= kPaperToleranceMm + kEpsilon ? worst : std::numeric_limits<double>::infinity();
    };
    return std::min(apart(asked.width(), paper.width(), asked.height(), paper.height()),
                    apart(asked.width(), paper.height(), asked.height(), paper.width()));
}

// For a driverless queue the scheduler turns a custom size into whole points, cutting off the rest (118.11
// mm, 334.8 pt, reaches the printer as 334 pt: 117.82 mm). The size goes out as the whole points nearest to
// the one asked for, within the range, and the answer says what the printer gets.
double wholePoints(double millimetres, double lowPoints, double highPoints) {
    double points = std::round(millimetres * 72.0 / 25.4);
    points = std::min(points, std::floor(highPoints + kEpsilon));
    return std::max(points, std::ceil(lowPoints - kEpsilon));
}

// What a printer receives for `points` (hundredths of a millimetre, cut off as the scheduler does).
double receivedMillimetres(double points) {
    return std::floor(points * 2540.0 / 72.0 + kEpsilon) / 100.0;
}

// A length the scheduler reads back as exactly `points` once cut to whole points: a hundredth of
// a millimetre above it (never below, where the cut would lose a point), unless that passes the
// range's end.
double sentMillimetres(double points, double highPoints) {
    const double above = (std::floor(points * 2540.0 / 72.0 + kEpsilon) + 1.0) / 100.0;
    return above * 72.0 / 25.4 <= highPoints + kEpsilon ? above : points * 25.4 / 72.0;
}

PaperChoice customChoice(const CustomPaperRange& range, QSizeF requestedMm) {
    // Either way up, as the range allowed it.
    const bool turned = !(requestedMm.width() * 72.0 / 25.4 <= range.maximumPoints.width() + 0.5 &&
                          requestedMm.height() * 72.0 / 25.4 <= range.maximumPoints.height() + 0.5 &&
                          requestedMm.width() * 72.0 / 25.4 >= range.minimumPoints.width() - 0.5 &&
                          requestedMm.height() * 72.0 / 25.4 >= range.minimumPoints.height() - 0.5);
    const QSizeF low = turned ? range.minimumPoints.transposed() : range.minimumPoints;
    const QSizeF high = turned ? range.maximumPoints.transposed() : range.maximumPoints;
    const double width = wholePoints(requestedMm.width(), low.width(), high.width());
    const double height = wholePoints(requestedMm.height(), low.height(), high.height());
    PaperChoice choice;
    choice.kind = PaperChoice::Kind::Custom;
    choice.sizeMm = QSizeF(receivedMillimetres(width), receivedMillimetres(height));
    choice.sizePoints = QSizeF(width, height);
    choice.name = customMediaName(choice.sizeMm);
    choice.sentMm = QSizeF(sentMillimetres(width, high.width()), sentMillimetres(height, high.height()));
    return choice;
}

} // namespace

QString millimetreText(double millimetres) {
    return QString::number(roundToHundredths(millimetres), 'f', 2)
        .remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

QString customMediaName(QSizeF sizeMm) {
    return QStringLiteral("Custom.%1x%2mm")
        .arg(millimetreText(sizeMm.width()), millimetreText(sizeMm.height()));
}

PaperChoice matchPaper(const Queue& queue, QSizeF requestedMm, const QString& shownName) {
    PaperChoice choice;
    const DriverDescription* driver = queue.driver.get();
    if (driver != nullptr) {
        const DriverPaper* best = nullptr;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (const DriverPaper& paper : driver->papers) {
            const double apart = distance(requestedMm, paper.sizeMm);
            if (apart < bestDistance) {
                best = &paper;
                bestDistance = apart;
            }
        }
        if (best != nullptr) {
            choice.kind = PaperChoice::Kind::Named;
            choice.name = best->name;
            choice.sizeMm = best->sizeMm;
            choice.sizePoints = best->sizePoints;
            return choice;
        }
        if (driver->custom && driver->custom->allows(requestedMm * (72.0 / 25.4))) {
            if (queue.driverless()) {
                return customChoice(*driver->custom, requestedMm);
            }
            // A driver of its own keeps the size as asked, to the hundredth of a millimetre.
            choice.kind = PaperChoice::Kind::Custom;
            choice.sizeMm = rounded(requestedMm);
            choice.name = customMediaName(requestedMm);
            return choice;
        }
        if (queue.driverless() && (!driver->papers.isEmpty() || driver->custom)) {
            QStringList offered;
            for (const DriverPaper& paper : driver->papers) {
                offered.append(paper.name);
            }
            if (driver->custom) {
                const QSizeF low = driver->custom->minimumMm();
                const QSizeF high = driver->custom->maximumMm();
                const QString range = QStringLiteral("custom sizes from %1 × %2 to %3 × %4 mm")
                                          .arg(millimetreText(low.width()), millimetreText(low.height()),
                                               millimetreText(high.width()), millimetreText(high.height()));
                offered.append(offered.isEmpty() ? range : QStringLiteral("or ") + range);
            }
            choice.kind = PaperChoice::Kind::Refused;
            choice.refusal =
                QStringLiteral("Printer '%1' does not offer %2 × %3 mm paper; it offers: %4")
                    .arg(shownName.isEmpty() ? queue.displayName() : shownName,
                         millimetreText(requestedMm.width()), millimetreText(requestedMm.height()),
                         offered.join(QStringLiteral(", ")));
            return choice;
        }
    }
    choice.kind = PaperChoice::Kind::Unmatched;
    choice.sizeMm = rounded(requestedMm);
    choice.name = customMediaName(requestedMm);
    return choice;
}

} // namespace printing
