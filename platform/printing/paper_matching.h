#pragma once

#include "queue_model.h"

#include <QSizeF>
#include <QString>

namespace printing {

/// The paper a job goes out on, decided before the job is made.
struct PaperChoice {
    enum class Kind {
        Named,     ///< one of the driver's own sizes: sent by its name, so the driver picks its media
        Custom,    ///< the size asked for, within the driver's custom range: sent as a custom size
                   ///< ("Custom.WxHmm")
        Unmatched, ///< neither, on a queue whose driver decides: sent as a custom size, as any CUPS client's
                   ///< would be
        Refused,   ///< the printer would refuse it: no job is to be made
    };
    Kind kind = Kind::Unmatched;
    QString name;      ///< the driver's name (Named), else the custom media text
    QSizeF sizeMm;     ///< as the driver states it (Named), else as asked; rounded to 0.01 mm
    QSizeF sizePoints; ///< Named: the driver's own size in points, unrounded; Custom: the whole points sent
    QString refusal;   ///< Refused: the message for the caller
    /// Custom: the millimetres to send, which the scheduler reads back as exactly `sizePoints`
    /// (and the printer receives as `sizeMm`).
    QSizeF sentMm;
};

/// How far a size may be from one of the driver's and still be that size: a label asked for as
/// 101.6 x 152.4 mm is the driver's 4x6 (288 x 432 pt) whatever the rounding on either side.
inline constexpr double kPaperToleranceMm = 1.0;

/// Matches the paper asked for (millimetres) to `queue`'s driver: a size within
/// kPaperToleranceMm of one the driver names (by its standard dimensions where it has them),
/// either way up, goes by the driver's name (the closest such); else a size within the driver's
/// custom range goes as a custom size of whole points (what the scheduler keeps of it), and
/// `sizeMm` says what the printer receives; else a driverless queue refuses it (its printer
/// would, and CUPS would cancel the job without a word to the caller) with "Printer 'X' does not
/// offer W × H mm paper; it offers: A, B, or custom sizes from 50.8 × 25.4 to 118.11 × 304.8 mm";
/// else it is Unmatched and the driver decides. The driver must be loaded; a queue without one (or whose
/// driver names no paper) gives Unmatched.
/// The refusal names the printer `shownName`, by default the queue's display name.
[[nodiscard]] PaperChoice matchPaper(const Queue& queue, QSizeF requestedMm, const QString& shownName = {});

/// "Custom.WxHmm", the CUPS media text for a custom size, lengths rounded to 0.01 mm.
[[nodiscard]] QString customMediaName(QSizeF sizeMm);

/// A length for messages: rounded to 0.01 mm, no trailing zeros ("101.6", "297").
[[nodiscard]] QString millimetreText(double millimetres);

} // namespace printing
