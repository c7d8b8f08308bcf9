/*
 * Reads print queues from the CUPS scheduler over IPP and keeps their parsed drivers between
 * calls. list() and queue() send a request, turn the reply into Queue values, add the reachability
 * answer and attach a cached driver if its change time still matches. loadDriver() fills the gaps
 * by fetching a PPD and storing what it read, so a later listing finds it. listedQueueFor() and
 * lastReachability() send nothing and answer from what earlier calls stored. One mutex guards the
 * stored state and is not held during exchanges with the scheduler.
 */
#include "queue_model.h"

#include <QFile>
#include <QMutexLocker>

#include <cups/cups.h>
// cupsGetPPD3 is declared with the PPD functions; see driver_description.cpp for why they are used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <iterator>
#include <memory>

namespace printing {

namespace {

// Frees a response on every return path. Requests need no such owner, since cupsDoRequest frees
// the one it is given.
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// What a listing needs of each queue, and nothing else: the scheduler then sends a few hundred
// bytes a queue instead of every attribute it keeps.
constexpr const char* kListedAttributes[] = {
    "printer-name",
    "printer-info",
    "printer-make-and-model",
    "printer-state",
    "printer-state-reasons",
    "printer-state-message",
    "printer-is-accepting-jobs",
    "printer-config-change-time",
    "printer-type",
    "device-uri",
};

QString text(ipp_attribute_t* attribute) {
    return QString::fromUtf8(ippGetString(attribute, 0, nullptr));
}

void readAttribute(ipp_attribute_t* attribute, Queue& queue) {
    const QByteArray name = ippGetName(attribute);
    if (name == "printer-name") {
        queue.name = text(attribute);
    } else if (name == "printer-info") {
        queue.description = text(attribute);
    } else if (name == "printer-make-and-model") {
        queue.makeAndModel = text(attribute);
    } else if (name == "printer-state") {
        const int state = ippGetInteger(attribute, 0);
        // Any value other than processing or stopped reads as idle.
        queue.state = state == IPP_PSTATE_PROCESSING ? Queue::State::Processing
                      : state == IPP_PSTATE_STOPPED  ? Queue::State::Stopped
                                                     : Queue::State::Idle;
    } else if (name == "printer-state-reasons") {
        for (int i = 0; i < ippGetCount(attribute); ++i) {
            const QString reason = QString::fromUtf8(ippGetString(attribute, i, nullptr));
            // With "none" dropped, an empty list means there is no reason, which currentMessage()
            // relies on.
            if (reason != QLatin1String("none")) {
                queue.stateReasons.append(reason);
            }
        }
    } else if (name == "printer-state-message") {
        queue.stateMessage = text(attribute);
    } else if (name == "printer-is-accepting-jobs") {
        queue.accepting = ippGetBoolean(attribute, 0) != 0;
    } else if (name == "printer-config-change-time") {
        queue.configChangeTime = ippGetInteger(attribute, 0);
    } else if (name == "device-uri") {
        queue.deviceUri = text(attribute);
    } else if (name == "printer-type") {
        // The default flag is one bit of the printer-type mask.
        queue.schedulerDefault = (ippGetInteger(attribute, 0) & CUPS_PRINTER_DEFAULT) != 0;
    }
}

// Walks the response's own cursor once, front to back; the loops inside share it, so each
// attribute is visited a single time.
QList<Queue> queuesFromResponse(ipp_t* response) {
    QList<Queue> queues;
    ipp_attribute_t* attribute = ippFirstAttribute(response);
    while (attribute != nullptr) {
        // Each queue is one printer group; the groups are separated by an attribute without name.
        while (attribute != nullptr && ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
            attribute = ippNextAttribute(response);
        }
        Queue queue;
        for (; attribute != nullptr && ippGetGroupTag(attribute) == IPP_TAG_PRINTER &&
               ippGetName(attribute) != nullptr;
             attribute = ippNextAttribute(response)) {
            readAttribute(attribute, queue);
        }
        // A group that gave no name cannot be addressed or cached, so it is dropped.
        if (!queue.name.isEmpty()) {
            queues.append(queue);
        }
        // Steps over the attribute that ended the group. A nameless one still tagged as a
        // printer's would stop both inner loops at once, and the outer loop would not end.
        if (attribute != nullptr) {
            attribute = ippNextAttribute(response);
        }
    }
    return queues;
}

} // namespace

QString Queue::displayName() const {
    return description.isEmpty() ? name : description;
}

bool Queue::raw() const {
    // The scheduler's own name for a queue it keeps without a driver.
    return makeAndModel == QLatin1String("Local Raw Printer");
}

bool Queue::driverless() const {
    // The names CUPS ("... - IPP Everywhere") and cups-filters ("..., driverless, cups-filters
    // 1.x") give the drivers they make from a printer's own IPP attributes.
    return makeAndModel.endsWith(QLatin1String("IPP Everywhere")) ||
           makeAndModel.contains(QLatin1String("driverless"), Qt::CaseInsensitive);
}

QStringList Queue::shownReasons() const {
    QStringList reasons = stateReasons;
    // An unknown reachability is an empty optional, which does not equal false, so only a failed
    // check adds the reason. The contains() test avoids a second copy when the scheduler reports
    // it too.
    if (reachable == false && !reasons.contains(QLatin1String("offline-report"))) {
        reasons.append(QStringLiteral("offline-report"));
    }
    return reasons;
}

QString Queue::currentMessage() const {
    // Comes before the idle case, because a printer that is gone still reads idle and accepting.
    if (reachable == false) {
        return QStringLiteral("The printer does not respond");
    }
    if (state == State::Idle && stateReasons.isEmpty() && accepting) {
        return {};
    }
    return stateMessage;
}

QString Queue::stateName() const {
    switch (state) {
    case State::Processing:
        return QStringLiteral("processing");
    case State::Stopped:
        return QStringLiteral("stopped");
    case State::Idle:
        break;
    }
    return QStringLiteral("idle");
}

QueueListing QueueModel::list(http_t* http) {
    QueueListing listing;
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(kListedAttributes)), nullptr, kListedAttributes);
    const std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http, request, "/"));
    const ipp_status_t status = cupsLastError();
    // A scheduler with no queues answers "not found": that is an empty list, not a failure.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        return listing;
    }
    // IPP success codes run up to this one, so a reply that succeeded with a remark, such as
    // ignored attributes, still counts.
    if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        listing.error = QString::fromUtf8(cupsLastErrorString());
        if (listing.error.isEmpty()) {
            listing.error = QStringLiteral("the CUPS scheduler did not answer");
        }
        return listing;
    }
    listing.queues = queuesFromResponse(response.get());

    // Done before m_mutex is taken, so the two locks are not nested. It returns the stored answer
    // without waiting for the network.
    for (Queue& queue : listing.queues) {
        queue.reachable = m_reachability.reachable(queue.deviceUri);
    }
    QMutexLocker lock(&m_mutex);
    // Replaced as a whole and in the scheduler's order, since listedQueueFor() returns the first
    // match.
    m_listedNames.clear();
    for (Queue& queue : listing.queues) {
        m_lastReachability.insert(queue.name, queue.reachable);
        m_listedNames.append({queue.displayName(), queue.name});
        const auto entry = m_entries.constFind(queue.name);
        // On a mismatch the driver stays null but the old entry is kept: loadDriver() still needs
        // its PPD time and description.
        if (entry != m_entries.cend() && entry->configChangeTime == queue.configChangeTime) {
            queue.driver = entry->driver;
        }
    }
    return listing;
}

std::optional<Queue> QueueModel::queue(http_t* http, const QString& name, QString* error) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    // The coding flag escapes characters in the name that a URI cannot carry as they are, such as
    // a space.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/printers/%s",
                     name.toUtf8().constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(kListedAttributes)), nullptr, kListedAttributes);
    const std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http, request, "/"));
    const ipp_status_t status = cupsLastError();
    if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // A missing queue leaves the error untouched. Callers tell "no such queue" from "could not
        // ask" by whether the error is empty, as Printers::targetOn does.
        if (error != nullptr && status != IPP_STATUS_ERROR_NOT_FOUND) {
            *error = QString::fromUtf8(cupsLastErrorString());
            if (error->isEmpty()) {
                *error = QStringLiteral("the CUPS scheduler did not answer");
            }
        }
        return std::nullopt;
    }
    QList<Queue> queues = queuesFromResponse(response.get());
    // Only a reply with exactly one queue of exactly the requested name is accepted.
    if (queues.size() != 1 || queues.front().name != name) {
        return std::nullopt;
    }
    Queue found = queues.front();
    found.reachable = m_reachability.reachable(found.deviceUri);
    QMutexLocker lock(&m_mutex);
    m_lastReachability.insert(found.name, found.reachable);
    const auto entry = m_entries.constFind(found.name);
    if (entry != m_entries.cend() && entry->configChangeTime == found.configChangeTime) {
        found.driver = entry->driver;
    }
    return found;
}

QString QueueModel::listedQueueFor(const QString& name) const {
    QMutexLocker lock(&m_mutex);
    for (const auto& [shown, queue] : m_listedNames) {
        if (shown == name || shown.normalized(QString::NormalizationForm_C) == name.normalized(QString::NormalizationForm_C)) {
            return queue;
        }
    }
    QString underscored = name;
    underscored.replace(u' ', u'_');
    // The candidates form the outer loop, so an exact queue name beats the underscored one
    // wherever they stand in the listing. For "Front Desk", a queue named Front_Desk is found when
    // no display name matched.
    for (const QString& candidate : {name, underscored}) {
        for (const auto& listed : m_listedNames) {
            if (listed.second == candidate) {
                return listed.second;
            }
        }
    }
    return {};
}

bool QueueModel::loadDriver(http_t* http, Queue& queue) {
    // Stays zero when nothing is cached, so there is no earlier copy for the scheduler to call
    // unmodified.
    time_t ppdTime = 0;
    std::shared_ptr<const DriverDescription> cached;
    {
        QMutexLocker lock(&m_mutex);
        const auto entry = m_entries.constFind(queue.name);
        if (entry != m_entries.cend()) {
            // The cached driver may be null, for a queue without a PPD; that is a finished answer
            // too and is not fetched again.
            if (entry->configChangeTime == queue.configChangeTime) {
                queue.driver = entry->driver;
                return true;
            }
            ppdTime = entry->ppdTime;
            // Holding a share keeps the description alive if clear() empties the cache during the
            // fetch.
            cached = entry->driver;
        }
    }

    // The lock is not held here: fetching may take as long as the connection's time limit, and
    // other queues' lookups need not wait for it.
    char path[1024] = "";
    // Sends the cached PPD time and gets the current one back in the same variable; a downloaded
    // PPD is named in path.
    const http_status_t status =
        cupsGetPPD3(http, queue.name.toUtf8().constData(), &ppdTime, path, sizeof path);
    std::shared_ptr<const DriverDescription> driver;
    if (status == HTTP_STATUS_OK) {
        // A PPD that cannot be read leaves the driver null, and that result is cached below like
        // any other.
        if (std::optional<DriverDescription> read = readDriverDescription(QFile::decodeName(path))) {
            driver = std::make_shared<const DriverDescription>(std::move(*read));
        }
    } else if (status == HTTP_STATUS_NOT_MODIFIED) {
        // The queue's configuration changed but its PPD did not. With an entry cached at change
        // time 100 and a queue now at 120, the old description is stored again under 120, and the
        // next call returns from the cache.
        driver = cached;
    } else if (status != HTTP_STATUS_NOT_FOUND) {
        // Out of reach or refused: nothing is cached, the next call asks again.
        if (path[0] != '\0') {
            QFile::remove(QFile::decodeName(path));
        }
        return false;
    }
    // The description has been read into memory by now, so the temporary file is no longer needed.
    if (path[0] != '\0') {
        QFile::remove(QFile::decodeName(path));
    }

    queue.driver = driver;
    QMutexLocker lock(&m_mutex);
    // Replaces any older entry. Two threads may have fetched the same queue at once, in which case
    // the later insert stays.
    m_entries.insert(queue.name, Entry{queue.configChangeTime, ppdTime, driver});
    return true;
}

std::optional<bool> QueueModel::lastReachability(const QString& name) const {
    QMutexLocker lock(&m_mutex);
    // A name not seen yet gives a default value, the empty optional, which reads the same as "not
    // known".
    return m_lastReachability.value(name);
}

void QueueModel::clear() {
    QMutexLocker lock(&m_mutex);
    // Only drivers are dropped; the listed names and reachability answers stay. Queues already
    // handed out keep their description through their shared pointer.
    m_entries.clear();
}

} // namespace printing

#pragma GCC diagnostic pop
