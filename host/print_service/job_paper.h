#pragma once

#include "print_service/print_service.h"
#include "printing/cups_submission.h"
#include "printing/paper_matching.h"

#include <QSizeF>

namespace host {

/// The paper of a receipt: the chosen paper's name and size.
[[nodiscard]] printing::PaperAnswer paperAnswer(const printing::PaperChoice& paper);

/// Puts the chosen paper on the ticket: a driver's size by its name, anything else as the exact
/// custom size.
void applyPaper(const printing::PaperChoice& paper, printing::JobTicket& ticket);

/// The page for a job on this paper, in points, turned the way the caller asked (`askedMm`): the
/// driver's own size for a named paper, so the page and the media agree to the point.
[[nodiscard]] QSizeF pagePoints(const printing::PaperChoice& paper, QSizeF askedMm);

} // namespace host
