#pragma once

#include <QCborMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace printing {

/// The channel on which the print service tells App what the scheduler reported. One-way: each
/// message is one encoded PrintEvent map, and nothing is answered.
inline constexpr char kPrintEventsChannel[] = "com.vavoviza.printing/events";

/// One thing the scheduler reported, as it crosses from the print service to App.
struct PrintEvent {
    enum class Kind {
        Job,            ///< a job of this agent changed state
        Printer,        ///< a queue changed state (stopped, started, busy, idle, reasons)
        PrinterAdded,   ///< a queue appeared
        PrinterRemoved, ///< a queue was deleted
        Resubscribed,   ///< the subscription was made again; events in between may be missing
    };

    Kind kind = Kind::Job;
    int jobId = 0;         ///< Job
    QString jobName;       ///< Job
    QString printer;       ///< Job: the display name the job was printed to
    QString cupsName;      ///< the queue
    QString state;         ///< Job: pending, held, processing, stopped, canceled, aborted, completed;
                           ///< printers: idle, processing, stopped
    QStringList reasons;   ///< the scheduler's keywords ("none" left out)
    QString message;       ///< the scheduler's own words for the change; empty when it gave none
    bool accepting = true; ///< printers: whether the queue takes jobs
    QString reason;        ///< Resubscribed: scheduler-restarted, scheduler-unreachable, subscription-lapsed

    /// The event's type on the HTTP event stream: job, printer, printer-added, printer-removed,
    /// resubscribed.
    [[nodiscard]] QString typeName() const;

    /// The map that crosses the channel.
    [[nodiscard]] QCborMap toCbor() const;
    /// Reads a map made by toCbor(); nothing when it is not one.
    [[nodiscard]] static std::optional<PrintEvent> fromCbor(const QCborMap& map);
};

} // namespace printing
