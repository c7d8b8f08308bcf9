#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/plugin_registry.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace plugins {

/// Network connectivity on channel "tolvane.plugins/connectivity": method "check" answers the
/// kinds of connection that are up, drawn from "wifi", "ethernet", "mobile", "vpn", "bluetooth",
/// "satellite", "other", in that order; ["none"] when nothing is up. Loopback never counts.
class ConnectivityPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "tolvane.plugins/connectivity";

    static void registerWithRegistrar(runtime::PluginRegistrar* registrar);

    /// `sysClassNetDir` is the interface list to read (normally /sys/class/net). With
    /// `useNetworkInformation`, Qt's network information answers instead wherever a backend loads.
    ConnectivityPlugin(runtime::BinaryMessenger* messenger, QString sysClassNetDir,
                       bool useNetworkInformation, QObject* parent = nullptr);

    /// The kinds that are up right now.
    [[nodiscard]] QStringList check() const;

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
};

} // namespace plugins
