/*
 * Makes one queue the user's default: it fetches the scheduler's destination list, marks the queue
 * in it and has libcups save the list, all over a single connection with a deadline.
 */
#include "default_destination.h"

#include "cups_connection.h"

#include <cups/cups.h>

namespace printing {

DefaultChange setDefaultDestination(const QString& queue, std::chrono::milliseconds timeout) {
    CupsConnection connection(timeout);
    if (!connection) {
        return {DefaultChange::Outcome::Unavailable, connection.unavailableReason()};
    }
    const QByteArray name = queue.toUtf8();
    cups_dest_t* dests = nullptr;
    connection.beginExchange();
    const int count = cupsGetDests2(connection.http(), &dests);
    // An empty list alone is no outage: only when the connection reports itself unavailable is it
    // one. Otherwise the lookup below finds nothing and the answer is NoSuchQueue.
    if (count == 0 && connection.unavailable()) {
        cupsFreeDests(count, dests);
        return {DefaultChange::Outcome::Unavailable, connection.unavailableReason()};
    }
    if (cupsGetDest(name.constData(), nullptr, count, dests) == nullptr) {
        cupsFreeDests(count, dests);
        return {DefaultChange::Outcome::NoSuchQueue,
                QStringLiteral("there is no printer queue '%1'").arg(queue)};
    }
    cupsSetDefaultDest(name.constData(), nullptr, count, dests);
    // Saving compares the choices with the scheduler's own once more: on this connection too.
    connection.beginExchange();
    // cupsSetDests2() returns 0 on success. The list is freed right after it, before the outcomes
    // part, so no return below has to.
    const bool saved = cupsSetDests2(connection.http(), count, dests) == 0;
    cupsFreeDests(count, dests);
    if (saved) {
        return {DefaultChange::Outcome::Done, {}};
    }
    if (connection.unavailable()) {
        return {DefaultChange::Outcome::Unavailable, connection.unavailableReason()};
    }
    return {DefaultChange::Outcome::Failed, QString::fromUtf8(cupsLastErrorString())};
}

} // namespace printing
