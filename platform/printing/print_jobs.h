#pragma once

// What a caller asks the print service to print. To add a document kind, see
// docs/adding-a-document-kind.md.

#include "print_error.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <optional>

namespace printing {

/// The job name when the caller gives none.
inline constexpr QLatin1String kDefaultJobName("Vornik API Job");
/// 4 x 6 inches, the label size, when an image print names no paper.
inline constexpr double kDefaultWidthMm = 101.6;
inline constexpr double kDefaultHeightMm = 152.4;
inline constexpr qint64 kDefaultCopies = 1;

/// An image (PNG, JPEG, ...) printed on one page of widthMm x heightMm.
struct ImageJob {
    QString printerName; ///< display name or CUPS queue name; empty: the current printer
    QByteArray image;
    double widthMm = kDefaultWidthMm;
    double heightMm = kDefaultHeightMm;
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;

    /// Paper size positive and finite, copies in 1..INT_MAX.
    [[nodiscard]] std::optional<Error> validate() const;
};

/// A PDF whose pages are printed as vectors, each fitted and centred on the paper when one is given.
struct PdfJob {
    QString printerName;
    QByteArray pdf;
    std::optional<double> widthMm; ///< both or neither; neither: each page keeps its own size
    std::optional<double> heightMm;
    std::optional<QString> pages; ///< ranges such as "1-3,5"; none: all
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;

    /// Both sides or neither, positive and finite; copies in 1..INT_MAX.
    [[nodiscard]] std::optional<Error> validate() const;
};

/// Bytes in the printer's own language (ZPL, EPL, ESC/POS), sent to the queue unchanged.
struct BytesJob {
    QString printerName;
    QByteArray data;
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;

    /// Copies in 1..INT_MAX.
    [[nodiscard]] std::optional<Error> validate() const;
};

/// The most a job name holds, in bytes of UTF-8: what IPP allows a job-name.
inline constexpr qsizetype kMaxJobNameBytes = 255;

/// `name` as a job carries it: control characters (a NUL, a line break, ...) each become a space,
/// and what lies past kMaxJobNameBytes of UTF-8 is cut off on a character boundary. Every job
/// the print service makes, kept or answered, carries its name in this form.
[[nodiscard]] QString boundedJobName(QStringView name);

/// True for a paper side in millimetres that can be printed: finite, positive, and finite in points.
[[nodiscard]] bool isUsableLength(double mm);

} // namespace printing
