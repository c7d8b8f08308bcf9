#pragma once

#include <QList>
#include <QPrinterInfo>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace printing {

/// One installed printer as the print system presents it.
struct Printer {
    QString name;      ///< display name: the queue's description, or the queue name when it has none
    QString queueName; ///< the CUPS queue name
    QString type;      ///< make and model of the driver
    bool raw = false;  ///< a queue with no driver: CUPS hands it documents untouched

    // Filled by open():
    bool opens = false; ///< the print system can lay out pages for it (it has a driver with paper sizes)
    QSizeF paperSize;   ///< points; the paper a job for this printer assumes unless told otherwise
    QPrinterInfo info;  ///< the opened device, reused for printing
};

/// Every printer the print system lists, in its order, not yet opened. One request to the
/// print system, made afresh on each call.
[[nodiscard]] QList<Printer> printers();

/// Opens a listed printer: loads its driver description, fills `opens`, `paperSize` and `info`.
/// Returns `opens`.
bool open(Printer& printer);

/// The display names of printers(), in the same order.
[[nodiscard]] QStringList printerNames();

/// The first printer that opens under this display name, opened. Names compare as Unicode text
/// under canonical equivalence.
[[nodiscard]] std::optional<Printer> printerWithName(const QString& name);

/// The same lookup in a list that the caller already holds, so one listing asks only once.
[[nodiscard]] std::optional<Printer> printerWithName(const QList<Printer>& printers, const QString& name);

/// The printer a print for `name` goes to, found without loading any driver description: the
/// first printer with this display name, else the queue of exactly this CUPS name (so a queue
/// whose description it shares with others is still reachable). Not opened. When the scheduler
/// cannot be reached there is no printer and `unreachable` (if given) gets the reason; it is left
/// alone otherwise.
[[nodiscard]] std::optional<Printer> printTarget(const QString& name, QString* unreachable = nullptr);

/// True when two display names are the same text under canonical equivalence (NFC).
[[nodiscard]] bool sameName(const QString& a, const QString& b);

/// The display name of the current printer: the print system's default destination until
/// setCurrentPrinter() picks another. Empty when there is neither. Safe from any thread.
[[nodiscard]] QString currentPrinterName();

/// Makes this printer the current one for the rest of the process.
void setCurrentPrinter(const Printer& printer);

} // namespace printing
