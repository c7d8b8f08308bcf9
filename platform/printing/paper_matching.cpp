#include "paper_matching.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <limits>

namespace printing {

namespace {

// Comparisons in unrounded millimetres, with room for the arithmetic's last bits.
constexpr double kEpsilon = 1e-9;

QSizeF toMillimetres(QSizeF points) {
    return points * (25.4 / 72.0);
}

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
            const double apart = distance(requestedMm, toMillimetres(paper.sizePoints));
            if (apart < bestDistance) {
                best = &paper;
                bestDistance = apart;
            }
        }
        if (best != nullptr) {
            choice.kind = PaperChoice::Kind::Named;
            choice.name = best->name;
            choice.sizeMm = rounded(toMillimetres(best->sizePoints));
            choice.sizePoints = best->sizePoints;
            return choice;
        }
        if (driver->custom && driver->custom->allows(requestedMm * (72.0 / 25.4))) {
            choice.kind = PaperChoice::Kind::Custom;
            choice.sizeMm = rounded(requestedMm);
            choice.name = customMediaName(requestedMm);
            return choice;
        }
        if (queue.driverless() && !driver->papers.isEmpty()) {
            QStringList offered;
            for (const DriverPaper& paper : driver->papers) {
                offered.append(paper.name);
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
