#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace runtime {

/// Which kinds of network connection are up, asked before every call to the authentication
/// backend: "wifi", "ethernet", "mobile", "vpn", "bluetooth", "satellite", "other", in that order;
/// ["none"] when nothing is up. Loopback never counts.
class Connectivity {
public:
    /// `sysClassNetDir` is the interface list to read (normally /sys/class/net). With
    /// `useNetworkInformation`, Qt's network information answers instead wherever a backend loads;
    /// the backend is loaded here, at start-up, never in the middle of a request.
    explicit Connectivity(QString sysClassNetDir = QStringLiteral("/sys/class/net"),
                          bool useNetworkInformation = true);
    virtual ~Connectivity() = default;
    Connectivity(const Connectivity&) = delete;
    Connectivity& operator=(const Connectivity&) = delete;

    /// The kinds that are up right now. Reads a few small files under /sys (kernel memory, no
    /// disk) and the loaded backend's cached state: answers at once. Virtual only so that tests
    /// can stand in for the machine's network.
    [[nodiscard]] virtual QStringList check() const;

    /// True when at least one kind of connection is up. Only "none" is offline: wired Ethernet,
    /// a VPN and the rest are connections too.
    [[nodiscard]] bool isOnline() const;

    /// isOnline() for a caller that asks before every request: an "online" answer is kept for
    /// `maxAge`, so a burst of requests reads the interface list once instead of once each; an
    /// "offline" answer is never kept, so a connection that comes back counts at once. A link
    /// that goes down meanwhile shows within `maxAge` (until then its requests fail on their own).
    [[nodiscard]] bool isOnlineWithin(std::chrono::milliseconds maxAge) const;

    /// Reads a Linux-style interface list: one folder per interface holding `operstate`,
    /// `carrier`, `type`, `uevent`, and `wireless`, `tun_flags` or `device` where they apply.
    /// Touches nothing but that folder; never fails (an unreadable tree gives ["none"]).
    static QStringList kindsFromInterfaceList(const QString& sysClassNetDir);

    /// What Qt's network information says: nothing when no backend is loaded or it cannot tell
    /// whether we are connected; an empty list when connected over a medium it cannot name.
    static std::optional<QStringList> kindsFromNetworkInformation();

private:
    QString m_sysClassNetDir;
    bool m_useNetworkInformation;
    /// When isOnlineWithin() last found a connection (steady clock, nanoseconds); 0: not since
    /// it last found none.
    mutable std::atomic<std::int64_t> m_onlineSeenAt{0};
};

} // namespace runtime
