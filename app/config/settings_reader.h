#pragma once

#include "runtime/settings.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace config {

struct SettingsResult {
    runtime::Settings settings;
    QString error;        ///< empty on success; a sentence for the console otherwise (the agent ends)
    QStringList warnings; ///< bad values, unknown names and unreadable files: where, what and why
    /// The file holds applicationKey and group or others can read it (`error` says so): the agent
    /// refuses to start, though `settings` still holds what was read, for the self-check.
    bool keyFileReadableByOthers = false;
    /// The file was named (--config) and is not there: the one warning says so.
    bool namedFileMissing = false;
};

/// `$XDG_CONFIG_HOME/tolvane/tolvane.ini`, with `$HOME/.config` when XDG_CONFIG_HOME is unset.
QString defaultSettingsFile(const QProcessEnvironment& environment);

/// The job store's file: the `jobStoreFile` setting, else `$XDG_STATE_HOME/tolvane/jobs.sqlite`,
/// with `$HOME/.local/state` when XDG_STATE_HOME is unset or relative.
QString jobStoreFile(const runtime::Settings& settings, const QProcessEnvironment& environment);

/// Reads `configFile` (INI; empty for the user's file, defaultSettingsFile()), then the environment
/// over it, each through the settings table. A file that cannot be read, a bad value in it, or a
/// key (or TOLVANE_* variable) the table does not know becomes a warning, and the default is used
/// for that setting. A bad number in the environment is the error. A file that holds
/// `applicationKey` and that group or others can read is refused (error, keyFileReadableByOthers).
SettingsResult loadSettings(const QString& configFile, const QProcessEnvironment& environment);

} // namespace config
