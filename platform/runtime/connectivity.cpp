/*
 * Works out which kinds of network connection are up from two sources: Qt's network information
 * and the kernel's interface folders. check() asks Qt first and reads the folders when Qt gives no
 * answer or cannot name the medium. Each folder is reduced to one kind or skipped, and the kinds
 * are then merged into a list without duplicates. isOnline() reduces that list to yes or no, and
 * isOnlineWithin() remembers a recent yes in an atomic timestamp.
 */
#include "connectivity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>

#include <algorithm>
#include <array>
#include <set>

namespace runtime {

namespace {

// Linux ARPHRD_* link types (include/uapi/linux/if_arp.h).
constexpr int kLinkEthernet = 1;
constexpr int kLinkPpp = 512;
constexpr int kLinkLoopback = 772;

// The fixed order in which kinds are reported.
constexpr std::array<const char*, 7> kKindOrder = {"wifi",      "ethernet",  "mobile", "vpn",
                                                   "bluetooth", "satellite", "other"};

// A missing or unreadable file gives an empty string, so callers treat it like a file without a
// value.
QString readTrimmed(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A down interface answers EINVAL on `carrier`: that reads as empty, which is what we want.
    return QString::fromLatin1(file.read(4096)).trimmed();
}

QString ueventValue(const QString& ueventText, const QString& key) {
    // The "=" keeps a longer key with the same beginning from matching. For "INTERFACE=wlan0"
    // followed by "DEVTYPE=wlan", the key DEVTYPE gives "wlan".
    const QString prefix = key + QLatin1Char('=');
    for (const QString& line : ueventText.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed();
        }
    }
    return {};
}

bool nameStartsWithAny(const QString& name, std::initializer_list<const char*> prefixes) {
    return std::ranges::any_of(
        prefixes, [&name](const char* prefix) { return name.startsWith(QLatin1String(prefix)); });
}

// The kind of one interface folder, or empty when it is loopback or not up.
QString interfaceKind(const QDir& dir) {
    // The tests below run from the most specific sign to the most general and the first match
    // wins, so their order matters.
    const QString name = dir.dirName();
    bool typeOk = false;
    // A missing or malformed `type` leaves typeOk false, so the link type tests are skipped and
    // the name and DEVTYPE still decide.
    const int type = readTrimmed(dir.filePath(QStringLiteral("type"))).toInt(&typeOk);
    if (name == QLatin1String("lo") || (typeOk && type == kLinkLoopback)) {
        return {};
    }
    // Tunnels and some drivers never report "up" but do report a carrier.
    const QString operstate = readTrimmed(dir.filePath(QStringLiteral("operstate")));
    // A tunnel with operstate "unknown" and carrier "1" is up; with carrier "0" or an unreadable
    // one it is skipped, as is an operstate such as "down".
    const bool up = operstate == QLatin1String("up") ||
                    (operstate == QLatin1String("unknown") &&
                     readTrimmed(dir.filePath(QStringLiteral("carrier"))) == QLatin1String("1"));
    if (!up) {
        return {};
    }
    const QString devType =
        ueventValue(readTrimmed(dir.filePath(QStringLiteral("uevent"))), QStringLiteral("DEVTYPE"));
    const auto has = [&dir](const char* entry) {
        return QFileInfo::exists(dir.filePath(QLatin1String(entry)));
    };

    // Tested before Ethernet because Wi-Fi interfaces normally report the Ethernet link type and
    // have a device as well.
    if (has("wireless") || has("phy80211") || devType == QLatin1String("wlan")) {
        return QStringLiteral("wifi");
    }
    if (devType == QLatin1String("wwan") || name.startsWith(QLatin1String("wwan"))) {
        return QStringLiteral("mobile");
    }
    if (devType == QLatin1String("bluetooth") || nameStartsWithAny(name, {"bt", "bnep"})) {
        return QStringLiteral("bluetooth");
    }
    // One sign is enough: an interface with an unfamiliar name is still a VPN if it has
    // `tun_flags` or the PPP link type.
    if (has("tun_flags") || devType == QLatin1String("wireguard") || (typeOk && type == kLinkPpp) ||
        nameStartsWithAny(name, {"tun", "tap", "wg", "ppp", "ipsec"})) {
        return QStringLiteral("vpn");
    }
    // Bridges, veth pairs, bonds and the like are Ethernet-typed too, but have no device behind
    // them (or announce a DEVTYPE of their own).
    if (typeOk && type == kLinkEthernet && has("device") && devType.isEmpty()) {
        // A wired card with type 1, a `device` entry and no DEVTYPE lands here; a bridge with
        // DEVTYPE "bridge" falls through to "other".
        return QStringLiteral("ethernet");
    }
    // Up but not recognised still counts as a connection, so isOnline() is true for it.
    return QStringLiteral("other");
}

QStringList ordered(const std::set<QString>& kinds) {
    QStringList list;
    // Walks the fixed order, not the set's alphabetical one: {"vpn", "wifi"} gives ["wifi",
    // "vpn"]. A kind absent from kKindOrder would be dropped, so a new kind must be added there
    // too.
    for (const char* kind : kKindOrder) {
        if (kinds.contains(QLatin1String(kind))) {
            list << QLatin1String(kind);
        }
    }
    if (list.isEmpty()) {
        list << QStringLiteral("none");
    }
    return list;
}

} // namespace

Connectivity::Connectivity(QString sysClassNetDir, bool useNetworkInformation)
    : m_sysClassNetDir(std::move(sysClassNetDir))
    , m_useNetworkInformation(useNetworkInformation) {
    // The backend is shared by the whole process, so a later Connectivity finds it loaded and
    // skips this.
    if (m_useNetworkInformation && QNetworkInformation::instance() == nullptr) {
        // The NetworkManager backend introspects the system bus while it loads, which must not
        // happen in the middle of a request.
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    }
}

bool Connectivity::isOnline() const {
    const QStringList kinds = check();
    return !kinds.isEmpty() && kinds != QStringList{QStringLiteral("none")};
}

bool Connectivity::isOnlineWithin(std::chrono::milliseconds maxAge) const {
    using Clock = std::chrono::steady_clock;
    const std::int64_t now = Clock::now().time_since_epoch().count();
    const std::int64_t seen = m_onlineSeenAt.load(std::memory_order_relaxed);
    // With maxAge 2000 ms and a connection seen at 0, a call at 1500 ms returns true without
    // looking, and one at 2500 ms checks again. A kept answer does not renew the time, so the age
    // runs from the last real check.
    if (seen != 0 && now - seen < std::chrono::duration_cast<Clock::duration>(maxAge).count()) {
        return true;
    }
    const bool online = isOnline();
    // Relaxed order is enough since no other data depends on this value. Threads that arrive
    // together may each run the check, which costs only repeated reads.
    m_onlineSeenAt.store(online ? now : 0, std::memory_order_relaxed);
    return online;
}

QStringList Connectivity::check() const {
    // Three outcomes matter here: no value means Qt cannot tell, an empty list means connected
    // over an unnamed medium, and a filled list, ["none"] included, is final.
    const std::optional<QStringList> fromBackend =
        m_useNetworkInformation ? kindsFromNetworkInformation() : std::nullopt;
    if (fromBackend && !fromBackend->isEmpty()) {
        return *fromBackend;
    }
    QStringList fromInterfaces = kindsFromInterfaceList(m_sysClassNetDir);
    if (fromBackend && fromInterfaces == QStringList{QStringLiteral("none")}) {
        // The backend knows we are connected, only not over what.
        return {QStringLiteral("other")};
    }
    return fromInterfaces;
}

QStringList Connectivity::kindsFromInterfaceList(const QString& sysClassNetDir) {
    std::set<QString> kinds;
    // A folder that does not exist lists no entries, and ordered() turns the empty set into
    // ["none"].
    const QDir root(sysClassNetDir);
    // Entries under /sys/class/net are symbolic links to the device folders.
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString kind = interfaceKind(QDir(root.filePath(name)));
        if (!kind.isEmpty()) {
            kinds.insert(kind);
        }
    }
    return ordered(kinds);
}

std::optional<QStringList> Connectivity::kindsFromNetworkInformation() {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (info == nullptr || !info->supports(QNetworkInformation::Feature::Reachability)) {
        return std::nullopt;
    }
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Unknown:
        return std::nullopt;
    case QNetworkInformation::Reachability::Disconnected:
        return QStringList{QStringLiteral("none")};
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        // A network that reaches only the local host's surroundings or site counts as connected
        // too; the medium is looked up next.
        break;
    }
    if (!info->supports(QNetworkInformation::Feature::TransportMedium)) {
        return std::nullopt;
    }
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return QStringList{QStringLiteral("ethernet")};
    case QNetworkInformation::TransportMedium::Cellular:
        return QStringList{QStringLiteral("mobile")};
    case QNetworkInformation::TransportMedium::WiFi:
        return QStringList{QStringLiteral("wifi")};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return QStringList{QStringLiteral("bluetooth")};
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    // Connected, but the medium has no name here. The empty list makes check() read the interfaces
    // and fall back to "other".
    return QStringList{};
}

} // namespace runtime
