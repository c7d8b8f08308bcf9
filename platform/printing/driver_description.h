#pragma once

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace printing {

/// One paper size as the driver names and measures it.
struct DriverPaper {
    QString name;      ///< the PageSize choice, exactly as the driver spells it ("A4", "4x6.Borderless")
    QSizeF sizePoints; ///< width x height in points, as the driver states them
    /// Width x height in millimetres as answers give them: a size with a standard name (PWG's,
    /// or a driver's name libcups maps to one) has its standard dimensions (A4: 210 x 297, not
    /// the 595 x 842 pt the driver rounds it to); any other the driver's, rounded to 0.01 mm.
    QSizeF sizeMm;
    QString label; ///< the driver's text for it ("Address"); the name when it has none
};

/// The sizes a driver accepts beyond its named ones ("Custom.WxH"), in points, both ends included.
struct CustomPaperRange {
    QSizeF minimumPoints;
    QSizeF maximumPoints;
    /// True when a page of this size (either way up) lies within the range.
    [[nodiscard]] bool allows(QSizeF sizePoints) const;
    /// The range in millimetres (0.01 mm), as answers give it.
    [[nodiscard]] QSizeF minimumMm() const;
    [[nodiscard]] QSizeF maximumMm() const;
};

/// What a queue's driver description (PPD) says about paper.
struct DriverDescription {
    QList<DriverPaper> papers;              ///< every PageSize choice, in the driver's order
    QString defaultPaper;                   ///< DefaultPageSize; may name no choice of `papers`
    std::optional<CustomPaperRange> custom; ///< set when the driver takes custom sizes
    /// The document formats the printer itself takes (MIME types), as a driver made from the
    /// printer's own description states them (its cupsFilter2 lines), in its order. Empty for a
    /// driver that does not say.
    QStringList printerFormats;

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

/// The standard dimensions (millimetres) of a size the driver calls `name` and measures
/// `sizePoints`, when the name is a standard one (or one libcups maps to one) or the size is a
/// standard size within half a millimetre; else the driver's own, rounded to 0.01 mm.
[[nodiscard]] QSizeF paperSizeMm(const QString& name, QSizeF sizePoints);

/// A document format for people: "PDF", "JPEG", "PWG raster"; the MIME type when it has no
/// common name.
[[nodiscard]] QString documentFormatName(const QString& mimeType);

/// Millimetres from points, rounded to 0.01 mm: what answers show (612 pt -> 215.9).
[[nodiscard]] double pointsToMillimetres(double points);

/// A length rounded to 0.01 mm.
[[nodiscard]] double roundToHundredths(double millimetres);

} // namespace printing
