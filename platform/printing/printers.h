#pragma once

#include "cups_connection.h"
#include "queue_model.h"

#include <QMutex>

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <chrono>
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

/// The printers of the print system as one agent sees them: its cache of driver descriptions (the
/// queue model), its current printer and the deadline of every exchange with the scheduler. Each
/// call asks the scheduler on a connection of its own. Safe from any thread.
class Printers {
public:
    explicit Printers(std::chrono::milliseconds timeout = kDefaultSchedulerTimeout);
    Printers(const Printers&) = delete;
    Printers& operator=(const Printers&) = delete;

    /// The deadline of connecting to the scheduler and of each exchange with it.
    [[nodiscard]] std::chrono::milliseconds timeout() const { return m_timeout; }
    /// The driver descriptions, cached for each queue's configuration time.
    [[nodiscard]] QueueModel& queues() { return m_queues; }

    /// Every printer the print system lists, in its order: one CUPS-Get-Printers request. With
    /// `open`, each comes opened (driver descriptions from the cache, fetched only for queues
    /// whose configuration changed since).
    [[nodiscard]] PrinterListing list(bool open);
    /// The same, not opened, and an empty list when the scheduler cannot be asked.
    [[nodiscard]] QList<Printer> all();
    /// The display names of all(), in the same order.
    [[nodiscard]] QStringList names();

    /// Opens a listed printer: gives it its driver description, fills `opens` and `paperSize`.
    /// Returns `opens`.
    bool open(Printer& printer);

    /// The first printer that opens under this display name, opened. Names compare as Unicode
    /// text under canonical equivalence.
    [[nodiscard]] std::optional<Printer> withName(const QString& name);
    /// The same lookup in a list that the caller already holds, so one listing asks only once.
    [[nodiscard]] std::optional<Printer> withName(const QList<Printer>& printers, const QString& name);

    /// The printer a print for `name` goes to: the first printer with this display name, else the
    /// queue of exactly this CUPS name (so a queue whose description it shares with others is
    /// still reachable), opened. When the scheduler cannot be reached there is no printer and
    /// `unreachable` (if given) gets the reason; it is left alone otherwise. Asked on the calling
    /// thread's kept connection (keptConnection()); a name the last listing gave costs one
    /// Get-Printer-Attributes request, never a full listing.
    [[nodiscard]] std::optional<Printer> printTarget(const QString& name, QString* unreachable = nullptr);

    /// The display name of the current printer: the print system's default destination until
    /// setCurrent() picks another. Empty when there is neither.
    [[nodiscard]] QString currentName();
    /// Makes this printer the current one.
    void setCurrent(const Printer& printer);

private:
    bool openOn(http_t* http, Printer& printer);
    std::optional<Printer> targetOn(http_t* http, const QString& name, bool* failed);
    PrinterListing listOn(http_t* http, bool open);
    [[nodiscard]] int timeoutMs() const { return static_cast<int>(m_timeout.count()); }

    const std::chrono::milliseconds m_timeout;
    QueueModel m_queues;
    QMutex m_currentMutex;
    bool m_currentKnown = false;
    QString m_current;
};

/// True when two display names are the same text under canonical equivalence (NFC).
[[nodiscard]] bool sameName(const QString& a, const QString& b);

} // namespace printing
