#pragma once

#include "runtime/settings.h"

#include <QStringList>

namespace host {

struct CommandLine {
    runtime::Settings settings;
    bool exitNow = false; ///< --help, --version, or an error: print `output` and end
    int exitCode = 0;
    QString output;
};

/// Reads --headless, --port N, --config FILE, --help and --version, and the settings of the
/// config file and the environment beneath them.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace host
