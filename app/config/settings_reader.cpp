#include "settings_reader.h"

#include "settings_table.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace config {

namespace {

constexpr auto kOthersCanRead = QFileDevice::ReadGroup | QFileDevice::ReadOther;

/// A list's entries, blanks left out; a plain setting's one text.
QStringList entries(const Setting& setting, const QStringList& values) {
    if (!setting.list) {
        return values;
    }
    QStringList kept;
    for (const QString& entry : values) {
        if (!entry.trimmed().isEmpty()) {
            kept << entry;
        }
    }
    return kept;
}

QStringList iniValues(const QVariant& value) {
    // QSettings reads an unquoted "a, b" as a list and a single entry as a text.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList();
    }
    return value.toString().split(QLatin1Char(','));
}

void readFile(const QString& file, SettingsResult& result) {
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        result.warnings
            << QStringLiteral("%1: cannot read it (not a valid INI file); using the defaults").arg(file);
        return;
    }
    const QStringList keys = ini.allKeys();
    if (keys.contains(QStringLiteral("applicationKey")) &&
        !ini.value(QStringLiteral("applicationKey")).toString().isEmpty() &&
        (QFileInfo(file).permissions() & kOthersCanRead) != 0) {
        // The agent ends on this; the values are still read so that --check can go on.
        result.keyFileReadableByOthers = true;
        result.error = QStringLiteral("Refusing the config file %1: it holds applicationKey and other users "
                                      "can read it (run: chmod 600 %1)")
                           .arg(file);
    }
    for (const QString& key : keys) {
        const Setting* setting = findSetting(key);
        if (setting == nullptr) {
            result.warnings << file + QStringLiteral(": ") + unknownSettingText(key);
            continue;
        }
        const QVariant value = ini.value(key);
        const QStringList values =
            entries(*setting, setting->list ? iniValues(value) : QStringList{value.toString()});
        if (values.isEmpty() || values.constFirst().isEmpty()) {
            continue;
        }
        QStringList problems;
        setting->read(values, result.settings, problems);
        for (const QString& problem : problems) {
            result.warnings << QStringLiteral("%1: key %2: %3").arg(file, key, problem);
        }
    }
}

void readEnvironment(const QProcessEnvironment& environment, SettingsResult& result) {
    for (const Setting& setting : settingsTable()) {
        if (setting.environment == nullptr) {
            continue;
        }
        const QString name = QLatin1String(setting.environment);
        const QString text = environment.value(name);
        if (text.isEmpty()) {
            continue;
        }
        const QStringList values =
            entries(setting, setting.list ? text.split(QLatin1Char(',')) : QStringList{text});
        if (values.isEmpty()) {
            continue;
        }
        QStringList problems;
        setting.read(values, result.settings, problems);
        for (const QString& problem : problems) {
            // A value set in the environment is the caller's own doing: the start ends. Only an
            // origin or host entry is forgiven, as in the file: it narrows what is accepted.
            const bool forgiven = setting.list && name != u"TOLVANE_LISTEN_ADDRESSES";
            if (forgiven) {
                result.warnings << QStringLiteral("environment: %1: %2").arg(name, problem);
            } else if (result.error.isEmpty()) {
                result.error = QStringLiteral("environment: %1: %2")
                                   .arg(name, problem.left(problem.indexOf(QLatin1String("; using"))));
            }
        }
    }
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("TOLVANE_")) && findSetting(name, true) == nullptr &&
            !isToolVariable(name)) {
            result.warnings << QStringLiteral("environment: ") + unknownSettingText(name, true);
        }
    }
}

} // namespace

QString defaultSettingsFile(const QProcessEnvironment& environment) {
    QString base = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // XDG's base directory rules ignore a relative XDG_CONFIG_HOME.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = environment.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/tolvane/tolvane.ini");
}

QString jobStoreFile(const runtime::Settings& settings, const QProcessEnvironment& environment) {
    if (!settings.jobStoreFile.isEmpty()) {
        return settings.jobStoreFile;
    }
    QString base = environment.value(QStringLiteral("XDG_STATE_HOME"));
    // XDG's base directory rules ignore a relative XDG_STATE_HOME.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = environment.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/tolvane/jobs.sqlite");
}

SettingsResult loadSettings(const QString& configFile, const QProcessEnvironment& environment) {
    SettingsResult result;
    const QString file = configFile.isEmpty() ? defaultSettingsFile(environment) : configFile;
    result.settings.settingsFile = file;
    const QFileInfo info(file);
    if (!info.exists()) {
        // The user's own file appears with the first applied port; a named one should be there.
        if (!configFile.isEmpty()) {
            result.namedFileMissing = true;
            result.warnings
                << QStringLiteral("%1: cannot read it (no such file); using the defaults").arg(file);
        }
    } else if (!info.isFile() || !info.isReadable()) {
        result.warnings << QStringLiteral("%1: cannot read it (%2); using the defaults")
                               .arg(file, info.isFile() ? QStringLiteral("permission denied")
                                                        : QStringLiteral("not a file"));
    } else {
        readFile(file, result);
    }
    readEnvironment(environment, result);
    return result;
}

} // namespace config
