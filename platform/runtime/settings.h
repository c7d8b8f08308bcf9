#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace runtime {

/// The agent's settings, read once at start: config file, then environment, then flags (the
/// product's settings table and readers live with App's configuration).
struct Settings {
    static constexpr quint16 kDefaultPort = 4545;
    static constexpr qint64 kDefaultMaxBodyBytes = qint64{64} * 1024 * 1024;

    QString applicationKey; ///< a secret: never logged, shown or echoed
    QString authBackendHost;
    QString authBackendCaFile;
    quint16 port = kDefaultPort;
    bool headless = false;
    int backendTimeoutMs = 15000;
    int downloadTimeoutMs = 60000;
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    /// A document worker's address space (bytes) and processor time (seconds) for one document.
    qint64 workerMemoryBytes = qint64{1} << 30;
    int workerCpuSeconds = 30;
    /// Most pages a printed document may have; a page list is counted with its copies.
    int maxDocumentPages = 10000;
    /// Event streams (GET /v1/events) open at once; past it a new one is answered 503.
    int maxEventStreams = 32;
    /// Web origins ("scheme://host[:port]", lower case) allowed to call; empty allows any.
    QStringList allowedOrigins;
    /// Host names (lower case, no port) accepted in a request's Host besides loopback names and
    /// addresses and this machine's own addresses.
    QStringList allowedHosts;
    /// Where the server listens: every IPv4 interface and the IPv6 loopback unless told otherwise.
    QList<QHostAddress> listenAddresses{QHostAddress(QHostAddress::AnyIPv4),
                                        QHostAddress(QHostAddress::LocalHostIPv6)};
    /// Longest time to receive one request, plus one second for every minTransferBytesPerSecond bytes.
    int requestTimeoutMs = 60000;
    qint64 minTransferBytesPerSecond = 16 * 1024;
    /// Open connections beyond which new ones are closed at once.
    int maxConnections = 1024;
    /// Time limit of connecting to the CUPS scheduler and of each exchange with it.
    int cupsTimeoutMs = 5000;
    /// Longest time a call (a print, a listing, a job read) waits for its turn in the print service.
    int callWaitTimeoutMs = 30000;
    /// The settings file read at start, and where the dashboard saves the port.
    QString settingsFile;
    /// This agent's job store; empty for the default place (config::jobStoreFile()).
    QString jobStoreFile;
    /// Finished jobs are kept this many days, and no more than this many jobs in all.
    int jobRetentionDays = 30;
    qint64 jobRetentionCount = 10000;
    /// What was wrong in them at start (file, key, why; the default was used), for the dashboard.
    QStringList startWarnings;
};

/// Writes `port` into the settings file `file`, keeping its other keys; a new file (and its
/// folder) is made readable by the user alone. Never writes the application key. Returns why it
/// failed, or an empty text.
QString savePort(const QString& file, quint16 port);

/// The authentication backend's "host[:port]" from `text`: a host name with an optional port, or
/// an https:// address with nothing after its host and port ("https://auth.example/" gives
/// "auth.example"). For anything else (another scheme, a path, user information) an empty text,
/// and `problem` says why, quoting `text`.
QString backendHost(const QString& text, QString* problem = nullptr);

/// An origin as browsers send it ("https://shop.example:8443"), lower case, or an empty text
/// when `text` is not one (a path, a query, a scheme other than http/https).
QString normalizedOrigin(const QString& text);

/// A host name or address as it is compared with a request's Host: lower case, no trailing dot,
/// an IPv6 address without brackets and in its canonical form; empty when `text` is not one (it
/// holds a port, a scheme, a path or spaces).
QString normalizedHost(const QString& text);

} // namespace runtime
