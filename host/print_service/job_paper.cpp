/*
 * Carries one matched paper into the three places that must agree on it: the receipt, the
 * scheduler's ticket and the page size in points.
 */
#include "job_paper.h"

namespace host {

printing::PaperAnswer paperAnswer(const printing::PaperChoice& paper) {
    return {paper.name, paper.sizeMm.width(), paper.sizeMm.height()};
}

void applyPaper(const printing::PaperChoice& paper, printing::JobTicket& ticket) {
    if (paper.kind == printing::PaperChoice::Kind::Named) {
        ticket.mediaName = paper.name;
    } else if (paper.kind == printing::PaperChoice::Kind::Custom && !paper.sentMm.isEmpty()) {
        ticket.media = printing::MediaSize{paper.sentMm.width(), paper.sentMm.height(),
                                           printing::MediaSize::Unit::Millimetres};
    } else {
        ticket.media = printing::MediaSize{paper.sizeMm.width(), paper.sizeMm.height(),
                                           printing::MediaSize::Unit::Millimetres};
    }
}

QSizeF pagePoints(const printing::PaperChoice& paper, QSizeF askedMm) {
    QSizeF points = askedMm * (72.0 / 25.4);
    if (paper.kind != printing::PaperChoice::Kind::Unmatched && !paper.sizePoints.isEmpty()) {
        points = paper.sizePoints;
        const bool askedLandscape = askedMm.width() > askedMm.height();
        // The driver keeps one orientation per size, so a turn is made only when it differs from
        // the caller's. 297 x 210 mm asked on a paper stored as 595 x 842 points gives 842 x 595;
        // a square request counts as portrait.
        if (askedLandscape != (points.width() > points.height())) {
            points.transpose();
        }
    }
    return points;
}

} // namespace host
