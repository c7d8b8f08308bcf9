#pragma once

#include "runtime/settings.h"

#include <QStringList>

namespace host {

struct CommandLine {
    runtime::Settings settings;
    bool exitNow = false; ///< --help, --version, or an error: print `output` and end
    int exitCode = 0;
    QString output;
    bool check = false;   ///< --check: run the self-check instead of the agent
    QStringList warnings; ///< settings problems to report at start (the defaults were used)
    /// --check only: the settings file holds the key and others can read it (the agent would not start).
    bool settingsFileRefused = false;
    /// The file named by --config is not there (one of `warnings` says so).
    bool settingsFileMissing = false;
};

/// Reads --headless, --port N, --config FILE, --check, --help and --version, and the settings of the
/// config file and the environment beneath them.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace host
