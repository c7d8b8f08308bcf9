#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/method_result.h"
#include "runtime/plugin_registry.h"

#include <QDBusConnection>
#include <QObject>

namespace plugins {

/// Secure key-value storage on channel "tolvane.plugins/secure_storage", kept in the desktop's
/// secret store (the freedesktop Secret Service on the session bus: GNOME Keyring, KWallet, ...):
///   "read"   {"key"}          -> the value (text), or null when there is none
///   "write"  {"key", "value"} -> null
///   "delete" {"key"}          -> null (also when there was nothing to delete)
/// Where no secret store runs, every call answers the error "NO_SECRET_STORE"; nothing is ever
/// kept anywhere else. Other errors: "INVALID_ARGUMENTS", "SECRET_STORE_LOCKED" (the user did
/// not unlock it), "SECRET_STORE_ERROR". Values never appear in an error or on the console.
class SecureStoragePlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "tolvane.plugins/secure_storage";

    static void registerWithRegistrar(runtime::PluginRegistrar* registrar);

    /// `bus` is where the secret store is looked for (the session bus in the program).
    SecureStoragePlugin(runtime::BinaryMessenger* messenger, QDBusConnection bus, QObject* parent = nullptr);

private:
    void handle(const runtime::MethodCall& call, const runtime::MethodResult& result) const;

    QDBusConnection m_bus;
};

} // namespace plugins
