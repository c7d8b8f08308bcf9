#pragma once

#include "cups_tool.h"

#include <QMap>
#include <QString>

namespace host {

/// Printer description (as lpstat reports it) to CUPS queue name: the first queue listed with
/// it. Keys are held in Unicode normal form C, so canonically equal descriptions are one key.
using CupsNameMapping = QMap<QString, QString>;

/// Reads the mapping out of the output of `lpstat -lp`.
[[nodiscard]] CupsNameMapping parseCupsNameMapping(const QString& lpstatOutput);

/// Runs `lpstat -lp` and reads the mapping. Never fails: when lpstat cannot be started it writes
/// "Error getting CUPS mapping: " and the reason to standard output and gives an empty mapping;
/// output that is not UTF-8 gives an empty mapping silently.
[[nodiscard]] CupsNameMapping getCupsNameMapping();

/// The mapping's value for `key` (compared canonically), or nothing.
[[nodiscard]] const QString* findMapped(const CupsNameMapping& mapping, const QString& key);

/// The queue name for a display name: the mapped one, else the display name with every space
/// replaced by "_" (nothing else changes).
[[nodiscard]] QString cupsNameFor(const QString& displayName, const CupsNameMapping& mapping);

} // namespace host
