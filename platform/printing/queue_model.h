#pragma once

#include "driver_description.h"
#include "printer_reachability.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <ctime>
#include <memory>
#include <optional>
#include <utility>

typedef struct _http_s http_t;

namespace printing {

/// One CUPS queue as the scheduler and its driver describe it.
struct Queue {
    enum class State { Idle, Processing, Stopped };

    QString name;         ///< the CUPS queue name
    QString description;  ///< printer-info; may be empty
    QString makeAndModel; ///< printer-make-and-model: the driver's name
    State state = State::Idle;
    QStringList stateReasons;      ///< printer-state-reasons as CUPS words them, "none" left out
    QString stateMessage;          ///< printer-state-message; empty when there is none
    bool accepting = true;         ///< printer-is-accepting-jobs
    qint64 configChangeTime = 0;   ///< printer-config-change-time: changes whenever its driver may have
    bool schedulerDefault = false; ///< the scheduler's own default destination
    QString deviceUri;             ///< device-uri: where the scheduler sends the queue's jobs
    /// Whether the network printer behind the queue answered its last check; none for a device
    /// that is not a network printer, or before the first check (PrinterReachability).
    std::optional<bool> reachable;
    /// The driver description, once loaded (QueueModel::loadDriver); null before, and for a
    /// queue that has none.
    std::shared_ptr<const DriverDescription> driver;

    /// The name people see: the description, or the queue name when there is none.
    [[nodiscard]] QString displayName() const;
    /// A queue with no driver: CUPS hands it documents untouched.
    [[nodiscard]] bool raw() const;
    /// A queue made from what the printer says of itself (IPP Everywhere, cups-filters'
    /// driverless): the printer checks each job's media itself and refuses what it does not offer.
    [[nodiscard]] bool driverless() const;
    /// "idle", "processing" or "stopped".
    [[nodiscard]] QString stateName() const;
    /// The reasons to show: printer-state-reasons, and "offline-report" for a printer that did not
    /// answer its last check.
    [[nodiscard]] QStringList shownReasons() const;
    /// The message of the queue's current state: printer-state-message, except on an idle,
    /// accepting queue with no reason, where it is the stale text of a job gone by; "The printer does not
    /// respond" for a printer that did not answer its last check. Empty when there is none.
    [[nodiscard]] QString currentMessage() const;
};

/// The queues of one listing, or why there are none.
struct QueueListing {
    QList<Queue> queues; ///< in the scheduler's order (by name)
    QString error;       ///< set when the scheduler could not be asked; `queues` is then empty
    [[nodiscard]] bool reachable() const { return error.isEmpty(); }
};

/// The queue model and its cache of driver descriptions, keyed by queue name and
/// printer-config-change-time: listing unchanged queues costs one IPP request (CUPS-Get-Printers)
/// and no driver download, no child process. Safe from any thread; the calls block the calling
/// thread on the connection they are given (whose time limit bounds every wait).
class QueueModel {
public:
    /// Every queue, from one CUPS-Get-Printers request on `http`. A queue whose driver is
    /// cached for its current change time comes with it; the rest come without.
    [[nodiscard]] QueueListing list(http_t* http);

    /// The queue `name` (a queue name), from one Get-Printer-Attributes request for it alone, with
    /// its cached driver as list() gives it. Nothing when the scheduler knows no such queue or
    /// could not be asked (`error` then says why).
    [[nodiscard]] std::optional<Queue> queue(http_t* http, const QString& name, QString* error = nullptr);

    /// The queue name that the last listing gave a person's name for, as queryPaperSizes and print
    /// targets resolve one: the first queue showing that display name, else the queue of that
    /// name, else the display name with spaces as underscores. Empty when the last listing had no
    /// such queue, or there was none yet; the queue may have changed since (ask queue() and check).
    [[nodiscard]] QString listedQueueFor(const QString& name) const;

    /// Gives `queue` its driver description: from the cache while its change time is the one
    /// cached, else fetched with cupsGetPPD3 (which answers "not modified" for a PPD that has
    /// not changed) and read in this process. False when the scheduler could not be asked;
    /// a queue without a PPD gets none and counts as done.
    bool loadDriver(http_t* http, Queue& queue);

    /// Forgets every cached driver.
    void clear();

    /// Whether the network printer of the queue `name` answered its last check, as list() and
    /// queue() last gave it (none when not known); starts no check.
    [[nodiscard]] std::optional<bool> lastReachability(const QString& name) const;

private:
    struct Entry {
        qint64 configChangeTime = 0;
        time_t ppdTime = 0;
        std::shared_ptr<const DriverDescription> driver;
    };
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    /// The last listing's queues in its order: (display name, queue name).
    QList<std::pair<QString, QString>> m_listedNames;
    QHash<QString, std::optional<bool>> m_lastReachability; ///< by queue name
    PrinterReachability m_reachability;
};

} // namespace printing
