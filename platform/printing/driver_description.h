#pragma once

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace printing {

/// One paper size as the driver names and measures it.
struct DriverPaper {
    QString name;      ///< the PageSize choice, exactly as the driver spells it ("A4", "4x6.Borderless")
    QSizeF sizePoints; ///< width x height in points, as the driver states them
};

/// The sizes a driver accepts beyond its named ones ("Custom.WxH"), in points, both ends included.
struct CustomPaperRange {
    QSizeF minimumPoints;
    QSizeF maximumPoints;
    /// True when a page of this size (either way up) lies within the range.
    [[nodiscard]] bool allows(QSizeF sizePoints) const;
};

/// What a queue's driver description (PPD) says about paper.
struct DriverDescription {
    QList<DriverPaper> papers;              ///< every PageSize choice, in the driver's order
    QString defaultPaper;                   ///< DefaultPageSize; may name no choice of `papers`
    std::optional<CustomPaperRange> custom; ///< set when the driver takes custom sizes

    /// The paper of this name, if the driver has it.
    [[nodiscard]] const DriverPaper* paper(const QString& name) const;
    /// The paper a job gets when it asks for none: the default when the driver has it, else the
    /// choice whose name begins with the default's and a dot ("4x6" -> "4x6.Borderless"), else
    /// the first. Null only when the driver lists no paper.
    [[nodiscard]] const DriverPaper* defaultOrFirst() const;
};

/// Reads a driver description file with libcups's PPD reader, in this process. Nothing when the
/// file cannot be read or is not a PPD.
[[nodiscard]] std::optional<DriverDescription> readDriverDescription(const QString& ppdPath);

/// Millimetres from points, rounded to 0.01 mm: what answers show (612 pt -> 215.9).
[[nodiscard]] double pointsToMillimetres(double points);

/// A length rounded to 0.01 mm.
[[nodiscard]] double roundToHundredths(double millimetres);

} // namespace printing
