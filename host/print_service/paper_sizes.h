#pragma once

#include "cups_name_mapping.h"

#include <QCborArray>
#include <QString>
#include <QStringList>

namespace host {

/// A paper size in millimetres; 0 x 0 for a name that is not recognised.
struct PaperSize {
    double width = 0;
    double height = 0;
};

/// The size of a media name: the built-in table (exact name, then ignoring case), else a custom
/// size written "w<points>h<points>", else 0 x 0.
[[nodiscard]] PaperSize lookupPaperSize(const QString& name);

/// The media names of the first PageSize or MediaSize line of `lpoptions -l` output, in order,
/// duplicates kept, with the "*" marks removed.
[[nodiscard]] QStringList parsePaperSizeNames(const QString& lpoptionsOutput);

/// PaperSizeRecord maps ("name", "width", "height") for the names, in order.
[[nodiscard]] QCborArray paperSizeRecords(const QStringList& names);

/// The paper sizes of a printer's CUPS queue. Never fails: every failure gives an empty list
/// (a start failure of lpoptions also writes "Error querying paper sizes for " to standard
/// output).
[[nodiscard]] QCborArray queryPaperSizes(const QString& printerName);

/// The same query with a mapping the caller already built, so a listing runs lpstat once.
[[nodiscard]] QCborArray queryPaperSizes(const QString& printerName, const CupsNameMapping& mapping);

/// The two halves of the query for a queue name already resolved, so that several queries can
/// run at once. The display name is only for the console line of a start failure.
[[nodiscard]] CupsToolProcess startPaperSizeQuery(const QString& queueName);
[[nodiscard]] QCborArray finishPaperSizeQuery(CupsToolProcess& lpoptions, const QString& printerName);

} // namespace host
