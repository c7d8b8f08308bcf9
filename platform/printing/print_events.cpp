/*
 * Turns a print event into a CBOR map and back, so that it can travel as plain keyed data. The
 * kind crosses as a text name, and one table serves both directions: writing looks the name up by
 * kind, reading looks the kind up by name. Reading refuses a map whose type it does not know, but
 * fills other absent keys with defaults.
 */
#include "print_events.h"

#include <QCborArray>

#include <array>
#include <utility>

namespace printing {

namespace {

// Renaming a string here makes fromCbor refuse maps written with the old name.
constexpr std::array<std::pair<PrintEvent::Kind, const char*>, 5> kTypeNames{{
    {PrintEvent::Kind::Job, "job"},
    {PrintEvent::Kind::Printer, "printer"},
    {PrintEvent::Kind::PrinterAdded, "printer-added"},
    {PrintEvent::Kind::PrinterRemoved, "printer-removed"},
    {PrintEvent::Kind::Resubscribed, "resubscribed"},
}};

} // namespace

QString PrintEvent::typeName() const {
    for (const auto& [kind, name] : kTypeNames) {
        // The binding `kind` hides the member of that name, hence `this->`.
        if (kind == this->kind) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

QCborMap PrintEvent::toCbor() const {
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

std::optional<PrintEvent> PrintEvent::fromCbor(const QCborMap& map) {
    // An absent or non-text type reads as an empty string, which matches no row, so the result is
    // nullopt.
    const QString type = map.value(QStringLiteral("type")).toString();
    PrintEvent event;
    bool known = false;
    for (const auto& [kind, name] : kTypeNames) {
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
    // Order is kept; an element that is not text becomes an empty entry rather than being skipped.
    for (const QCborValue& reason : map.value(QStringLiteral("reasons")).toArray()) {
        event.reasons.append(reason.toString());
    }
    event.message = map.value(QStringLiteral("message")).toString();
    // The explicit true matters: plain toBool() would turn an absent key into a queue that refuses
    // jobs.
    event.accepting = map.value(QStringLiteral("accepting")).toBool(true);
    event.reason = map.value(QStringLiteral("reason")).toString();
    return event;
}

} // namespace printing
