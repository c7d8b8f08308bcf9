#pragma once

#include "runtime_export.h"

#include <QProcessEnvironment>
#include <QString>

namespace runtime {

/// The agent's settings, read once at start: config file, then environment, then flags.
struct RUNTIME_EXPORT Settings {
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
};

struct RUNTIME_EXPORT SettingsResult {
    Settings settings;
    QString error; ///< empty on success; a sentence for the console otherwise
};

/// Reads `configFile` (INI; may be empty for none), then the environment over it. A config file
/// that holds `applicationKey` and that group or others can read is refused.
RUNTIME_EXPORT SettingsResult loadSettings(const QString& configFile, const QProcessEnvironment& environment);

} // namespace runtime
