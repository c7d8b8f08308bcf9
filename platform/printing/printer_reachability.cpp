/*
 * Turns a device URI into the last known answer to whether the printer's port accepts a TCP
 * connection. A caller of reachable() gets the stored answer at once, while check() runs on a pool
 * thread and writes its result into the same entry for a later call to read. Both sides meet in
 * m_entries, keyed by the full device URI and guarded by m_mutex.
 */
#include "printer_reachability.h"

#include <QMutexLocker>
#include <QUrl>

#include <cups/cups.h>

namespace printing {

PrinterReachability::PrinterReachability(std::chrono::milliseconds interval,
                                         std::chrono::milliseconds connectTimeout)
    : m_interval(interval)
    , m_connectTimeout(connectTimeout) {
    // A few at a time: a desk with many vanished printers waits out their deadlines in turn.
    m_checks.setMaxThreadCount(2);
}

PrinterReachability::~PrinterReachability() {
    // Queued checks hold this and write to its members, so they have to finish before those are
    // destroyed.
    m_checks.waitForDone();
}

std::optional<std::pair<QString, int>> PrinterReachability::networkAddress(const QString& deviceUri) {
    const QUrl url(deviceUri);
    const QString scheme = url.scheme().toLower();
    int defaultPort = 0;
    if (scheme == QLatin1String("ipp") || scheme == QLatin1String("ipps")) {
        defaultPort = 631;
    } else if (scheme == QLatin1String("http")) {
        defaultPort = 80;
    } else if (scheme == QLatin1String("https")) {
        defaultPort = 443;
    } else if (scheme == QLatin1String("socket")) {
        defaultPort = 9100;
    } else if (scheme == QLatin1String("lpd")) {
        defaultPort = 515;
    }
    // dnssd:// names a service that only multicast DNS resolves: not checked here.
    if (defaultPort == 0 || url.host().isEmpty()) {
        return std::nullopt;
    }
    return std::pair{url.host(), url.port(defaultPort)};
}

std::optional<bool> PrinterReachability::reachable(const QString& deviceUri) {
    const std::optional<std::pair<QString, int>> address = networkAddress(deviceUri);
    if (!address) {
        return std::nullopt;
    }
    QMutexLocker lock(&m_mutex);
    Entry& entry = m_entries[deviceUri];
    const Clock::time_point now = Clock::now();
    // The checking flag keeps one check per URI in flight, however often callers ask meanwhile;
    // without an answer the interval is not looked at.
    if (!entry.checking && (!entry.answer || now - entry.checkedAt >= m_interval)) {
        entry.checking = true;
        const QString host = address->first;
        const int port = address->second;
        m_checks.start([this, deviceUri, host, port] { check(deviceUri, host, port); });
    }
    return entry.answer;
}

void PrinterReachability::check(const QString& deviceUri, const QString& host, int port) {
    bool answered = false;
    if (http_addrlist_t* addresses =
            httpAddrGetList(host.toUtf8().constData(), AF_UNSPEC, QByteArray::number(port).constData())) {
        int socket = -1;
        int cancel = 0;
        if (httpAddrConnect2(addresses, &socket, static_cast<int>(m_connectTimeout.count()), &cancel) !=
            nullptr) {
            answered = true;
            httpAddrClose(nullptr, socket);
        }
        httpAddrFreeList(addresses);
    }
    // Locked only after the connect, so callers of reachable() do not wait out its deadline.
    QMutexLocker lock(&m_mutex);
    Entry& entry = m_entries[deviceUri];
    entry.answer = answered;
    entry.checkedAt = Clock::now();
    entry.checking = false;
}

} // namespace printing
