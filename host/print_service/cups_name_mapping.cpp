#include "cups_name_mapping.h"

#include "cups_tool.h"
#include "runtime/logging.h"

namespace host {

namespace {

QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

CupsNameMapping parseCupsNameMapping(const QString& lpstatOutput) {
    CupsNameMapping mapping;
    QString queue;
    for (const QString& line : splitOutputLines(lpstatOutput)) {
        if (line.startsWith(QLatin1String("printer "))) {
            const QStringList pieces = line.split(u' ');
            if (pieces.size() >= 2) {
                queue = pieces.at(1);
            }
            continue;
        }
        if (line.contains(QLatin1String("Description:"))) {
            QString description = line;
            description.remove(QLatin1String("\tDescription: "));
            description = trimBlanks(description);
            // A description shared by several queues stands for the first, as printing by that
            // name does.
            if (!queue.isEmpty() && !mapping.contains(canonical(description))) {
                mapping.insert(canonical(description), queue);
            }
        }
    }
    return mapping;
}

CupsNameMapping getCupsNameMapping() {
    const CupsToolRun run = runCupsTool(cupsToolPaths().lpstat, {QStringLiteral("-lp")},
                                        {.captureOutput = true, .captureError = false, .waitForExit = false});
    if (!run.started) {
        qCWarning(lcPrint).noquote() << (QStringLiteral("Error getting CUPS mapping: ") + run.error);
        return {};
    }
    if (!run.output) {
        return {};
    }
    return parseCupsNameMapping(*run.output);
}

const QString* findMapped(const CupsNameMapping& mapping, const QString& key) {
    const auto it = mapping.constFind(canonical(key));
    return it == mapping.cend() ? nullptr : &it.value();
}

QString cupsNameFor(const QString& displayName, const CupsNameMapping& mapping) {
    if (const QString* queue = findMapped(mapping, displayName)) {
        return *queue;
    }
    QString underscored = displayName;
    underscored.replace(u' ', u'_');
    return underscored;
}

} // namespace host
