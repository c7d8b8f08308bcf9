#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <optional>

namespace printing {

/// Whether the network printers behind queues still answer: a queue whose device is gone reads
/// idle and accepting at the scheduler until a job tries it. Each printer is checked with one
/// TCP connect under a short deadline, in the background, at most once an interval, and only
/// when someone asks (a listing, a print, a job read). Safe from any thread.
class PrinterReachability {
public:
    explicit PrinterReachability(std::chrono::milliseconds interval = std::chrono::seconds(30),
                                 std::chrono::milliseconds connectTimeout = std::chrono::seconds(2));
    ~PrinterReachability();
    PrinterReachability(const PrinterReachability&) = delete;
    PrinterReachability& operator=(const PrinterReachability&) = delete;

    /// The last answer for the printer at `deviceUri`: none for a device that is not a network
    /// printer (ipp, ipps, http, https, socket, lpd) or not checked yet. Starts a check in the
    /// background when the last one is older than the interval; never waits for it.
    [[nodiscard]] std::optional<bool> reachable(const QString& deviceUri);

    /// The host and port a device URI names, when it is a network printer's; none otherwise.
    [[nodiscard]] static std::optional<std::pair<QString, int>> networkAddress(const QString& deviceUri);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        std::optional<bool> answer;
        Clock::time_point checkedAt;
        bool checking = false;
    };
    void check(const QString& deviceUri, const QString& host, int port);

    std::chrono::milliseconds m_interval;
    std::chrono::milliseconds m_connectTimeout;
    QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    QThreadPool m_checks;
};

} // namespace printing
