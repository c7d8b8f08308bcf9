#pragma once

#include "queue_model.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace printing {

/// One installed printer as the print system presents it: its queue, as the queue model reads it.
struct Printer {
    QString name;      ///< display name: the queue's description, or the queue name when it has none
    QString queueName; ///< the CUPS queue name
    QString type;      ///< make and model of the driver
    bool raw = false;  ///< a queue with no driver: CUPS hands it documents untouched
    Queue queue;       ///< state, reasons, message, accepting, and the driver once opened

    // Filled by open():
    bool opens = false; ///< the driver describes at least one paper, so pages can be laid out for it
    QSizeF paperSize; ///< points; the driver's default paper (its first when the default is not one of them)
    QSizeF paperSizeMm; ///< the same paper in millimetres, as answers give it (DriverPaper::sizeMm)
};

/// The printers of one listing, or why the scheduler could not be asked.
struct PrinterListing {
    QList<Printer> printers;
    QString error; ///< set when the scheduler could not be asked (then `printers` is empty)
};

/// Every printer the print system lists, in its order: one CUPS-Get-Printers request on a
/// connection of its own. With `open`, each comes opened (driver descriptions from the queue
/// model's cache, fetched only for queues whose configuration changed since).
[[nodiscard]] PrinterListing listPrinters(bool open);

/// The same, not opened, and an empty list when the scheduler cannot be asked.
[[nodiscard]] QList<Printer> printers();

/// Opens a listed printer: gives it its driver description, fills `opens` and `paperSize`.
/// Returns `opens`.
bool open(Printer& printer);

/// The display names of printers(), in the same order.
[[nodiscard]] QStringList printerNames();

/// The first printer that opens under this display name, opened. Names compare as Unicode text
/// under canonical equivalence.
[[nodiscard]] std::optional<Printer> printerWithName(const QString& name);

/// The same lookup in a list that the caller already holds, so one listing asks only once.
[[nodiscard]] std::optional<Printer> printerWithName(const QList<Printer>& printers, const QString& name);

/// The printer a print for `name` goes to: the first printer with this display name, else the
/// queue of exactly this CUPS name (so a queue whose description it shares with others is still
/// reachable), opened. When the scheduler cannot be reached there is no printer and
/// `unreachable` (if given) gets the reason; it is left alone otherwise.
[[nodiscard]] std::optional<Printer> printTarget(const QString& name, QString* unreachable = nullptr);

/// True when two display names are the same text under canonical equivalence (NFC).
[[nodiscard]] bool sameName(const QString& a, const QString& b);

/// The display name of the current printer: the print system's default destination until
/// setCurrentPrinter() picks another. Empty when there is neither. Safe from any thread.
[[nodiscard]] QString currentPrinterName();

/// Makes this printer the current one for the rest of the process.
void setCurrentPrinter(const Printer& printer);

} // namespace printing
