#pragma once

#include <QCborArray>
#include <QCborMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

namespace printing {

/// One thing the scheduler reported.
struct PrintEvent {
    enum class Kind {
        Job,            ///< a job of this agent changed state
        Printer,        ///< a queue changed state (stopped, started, busy, idle, reasons)
        PrinterAdded,   ///< a queue appeared
        PrinterRemoved, ///< a queue was deleted
        Resubscribed,   ///< the subscription was made again; events in between may be missing
        Missed, ///< events were dropped before they could be passed on (`message` says what to re-read)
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
    int pagesCompleted = 0; ///< Job: the pages the scheduler counts as printed (job-impressions-completed)

    /// The event's type on the HTTP event stream: job, printer, printer-added, printer-removed,
    /// resubscribed, missed.
    [[nodiscard]] QString typeName() const;
};

// Header only: App includes it without linking the print system.
namespace detail {

inline constexpr std::array<std::pair<PrintEvent::Kind, const char*>, 6> kTypeNames{{
    {PrintEvent::Kind::Job, "job"},
    {PrintEvent::Kind::Printer, "printer"},
    {PrintEvent::Kind::PrinterAdded, "printer-added"},
    {PrintEvent::Kind::PrinterRemoved, "printer-removed"},
    {PrintEvent::Kind::Resubscribed, "resubscribed"},
    {PrintEvent::Kind::Missed, "missed"},
}};

} // namespace detail

inline QString PrintEvent::typeName() const {
    for (const auto& [kind, name] : detail::kTypeNames) {
        if (kind == this->kind) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

} // namespace printing
