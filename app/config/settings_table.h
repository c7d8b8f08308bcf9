#pragma once

#include "runtime/settings.h"

#include <QString>
#include <QStringList>

#include <span>

namespace config {

/// One setting of the agent: how it is named in the settings file and the environment, what it
/// means, and how a given text becomes its value. The readers (file, environment), the unknown-name
/// warning, --check and the settings lists of the README and the manual page all come from the
/// table of these (settingsTable()).
struct Setting {
    const char* key;         ///< the INI key
    const char* environment; ///< the environment variable, or nullptr (the port: a flag instead)
    const char* meaning;     ///< one paragraph; `code` in backquotes
    bool list = false;       ///< a comma-separated list (an INI list in the file)
    /// Reads `values` (one text, or a list's entries) over `settings`. A bad value leaves the
    /// setting as it was, or narrows it, and adds one problem ("\"x\" is not ...; using 15000").
    void (*read)(const QStringList& values, runtime::Settings& settings, QStringList& problems) = nullptr;
    /// The setting's value as the documentation shows it (for the default column: of Settings{}).
    QString (*show)(const runtime::Settings& settings) = nullptr;
};

/// Every setting, in the order the documentation lists them.
std::span<const Setting> settingsTable();

/// The row whose INI key (or, with `environment`, variable) is exactly `name`, or nullptr.
const Setting* findSetting(const QString& name, bool environment = false);

/// "unknown setting 'allowedOrigin' (did you mean 'allowedOrigins'?)" for a name that no row has,
/// with the nearest known key (or variable) when one is close enough to be a typo.
QString unknownSettingText(const QString& name, bool environment = false);

/// Whether `name` is a TOLVANE_* variable of the project's own build, test and benchmark scripts
/// (TOLVANE_TEST_*, TOLVANE_CUPS_PORT, ...): not a setting, and not reported as an unknown one.
bool isToolVariable(const QString& name);

/// The settings as a Markdown table (Setting | Environment | Default | Meaning), as the README has it.
QString settingsMarkdown();

/// The settings as a manual-page section for help2man's --include ("[SETTINGS]" and roff text).
QString settingsManual();

} // namespace config
