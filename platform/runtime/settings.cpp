#include "settings.h"

#include <QFileInfo>
#include <QSettings>

namespace runtime {

namespace {

template <typename Number> bool readNumber(const QString& text, Number& target) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0) {
        return false;
    }
    target = static_cast<Number>(value);
    return true;
}

struct Source {
    QString applicationKey;
    QString authBackendHost;
    QString authBackendCaFile;
    QString backendTimeoutMs;
    QString downloadTimeoutMs;
    QString maxBodyBytes;
};

QString apply(const Source& source, Settings& settings, const QString& origin) {
    if (!source.applicationKey.isEmpty()) {
        settings.applicationKey = source.applicationKey;
    }
    if (!source.authBackendHost.isEmpty()) {
        settings.authBackendHost = source.authBackendHost;
    }
    if (!source.authBackendCaFile.isEmpty()) {
        settings.authBackendCaFile = source.authBackendCaFile;
    }
    if (!source.backendTimeoutMs.isEmpty() && !readNumber(source.backendTimeoutMs, settings.backendTimeoutMs)) {
        return origin + QStringLiteral(": backendTimeoutMs must be a positive whole number");
    }
    if (!source.downloadTimeoutMs.isEmpty() && !readNumber(source.downloadTimeoutMs, settings.downloadTimeoutMs)) {
        return origin + QStringLiteral(": downloadTimeoutMs must be a positive whole number");
    }
    if (!source.maxBodyBytes.isEmpty() && !readNumber(source.maxBodyBytes, settings.maxBodyBytes)) {
        return origin + QStringLiteral(": maxBodyBytes must be a positive whole number");
    }
    return {};
}

} // namespace

SettingsResult loadSettings(const QString& configFile, const QProcessEnvironment& environment) {
    SettingsResult result;
    if (!configFile.isEmpty()) {
        const QFileInfo info(configFile);
        if (!info.isFile() || !info.isReadable()) {
            result.error = QStringLiteral("Cannot read the config file %1").arg(configFile);
            return result;
        }
        QSettings ini(configFile, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError) {
            result.error = QStringLiteral("The config file %1 is not a valid INI file").arg(configFile);
            return result;
        }
        const Source file{ini.value(QStringLiteral("applicationKey")).toString(),
                          ini.value(QStringLiteral("authBackendHost")).toString(),
                          ini.value(QStringLiteral("authBackendCaFile")).toString(),
                          ini.value(QStringLiteral("backendTimeoutMs")).toString(),
                          ini.value(QStringLiteral("downloadTimeoutMs")).toString(),
                          ini.value(QStringLiteral("maxBodyBytes")).toString()};
        const auto othersCanRead = QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (!file.applicationKey.isEmpty() && (info.permissions() & othersCanRead) != 0) {
            result.error = QStringLiteral("Refusing the config file %1: it holds applicationKey and other users "
                                          "can read it (run: chmod 600 %1)")
                               .arg(configFile);
            return result;
        }
        result.error = apply(file, result.settings, configFile);
        if (!result.error.isEmpty()) {
            return result;
        }
    }
    const Source env{environment.value(QStringLiteral("TOLVANE_APPLICATION_KEY")),
                     environment.value(QStringLiteral("TOLVANE_AUTH_BACKEND_HOST")),
                     environment.value(QStringLiteral("TOLVANE_AUTH_BACKEND_CA_FILE")),
                     environment.value(QStringLiteral("TOLVANE_BACKEND_TIMEOUT_MS")),
                     environment.value(QStringLiteral("TOLVANE_DOWNLOAD_TIMEOUT_MS")),
                     environment.value(QStringLiteral("TOLVANE_MAX_BODY_BYTES"))};
    result.error = apply(env, result.settings, QStringLiteral("environment"));
    return result;
}

} // namespace runtime
