#pragma once

#include <QCborArray>
#include <QCborMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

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

// Header only: App includes it without linking the print system.
namespace detail {

inline constexpr std::array<std::pair<PrintEvent::Kind, const char*>, 5> kTypeNames{{
    {PrintEvent::Kind::Job, "job"},
    {PrintEvent::Kind::Printer, "printer"},
    {PrintEvent::Kind::PrinterAdded, "printer-added"},
    {PrintEvent::Kind::PrinterRemoved, "printer-removed"},
    {PrintEvent::Kind::Resubscribed, "resubscribed"},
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

inline QCborMap PrintEvent::toCbor() const {
    QCborMap map;
    map.insert(QStringLiteral("type"), typeName());
    map.insert(QStringLiteral("jobId"), jobId);
    map.insert(QStringLiteral("jobName"), jobName);
    map.insert(QStringLiteral("printer"), printer);
    map.insert(QStringLiteral("cupsName"), cupsName);
    map.insert(QStringLiteral("state"), state);
    map.insert(QStringLiteral("reasons"), QCborArray::fromStringList(reasons));
    map.insert(QStringLiteral("message"), message);
    map.insert(QStringLiteral("accepting"), accepting);
    map.insert(QStringLiteral("reason"), reason);
    return map;
}

inline std::optional<PrintEvent> PrintEvent::fromCbor(const QCborMap& map) {
    const QString type = map.value(QStringLiteral("type")).toString();
    PrintEvent event;
    bool known = false;
    for (const auto& [kind, name] : detail::kTypeNames) {
        if (type == QLatin1String(name)) {
            event.kind = kind;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    event.jobId = int(map.value(QStringLiteral("jobId")).toInteger());
    event.jobName = map.value(QStringLiteral("jobName")).toString();
    event.printer = map.value(QStringLiteral("printer")).toString();
    event.cupsName = map.value(QStringLiteral("cupsName")).toString();
    event.state = map.value(QStringLiteral("state")).toString();
    for (const QCborValue& reason : map.value(QStringLiteral("reasons")).toArray()) {
        event.reasons.append(reason.toString());
    }
    event.message = map.value(QStringLiteral("message")).toString();
    event.accepting = map.value(QStringLiteral("accepting")).toBool(true);
    event.reason = map.value(QStringLiteral("reason")).toString();
    return event;
}

} // namespace printing
