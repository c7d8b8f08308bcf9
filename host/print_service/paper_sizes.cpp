#include "paper_sizes.h"

#include "cups_tool.h"
#include "runtime/logging.h"

#include <QCborMap>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <optional>

namespace host {

namespace {

struct MediaEntry {
    const char* name;
    double width;
    double height;
};

// Stored, not computed: Env10 is 104.78 wide, not 104.775.
constexpr std::array<MediaEntry, 23> kMediaSizes{{
    {"A3", 297, 420},
    {"A4", 210, 297},
    {"A5", 148, 210},
    {"A6", 105, 148},
    {"B4", 250, 353},
    {"B5", 176, 250},
    {"Letter", 215.9, 279.4},
    {"Legal", 215.9, 355.6},
    {"Tabloid", 279.4, 431.8},
    {"Executive", 184.15, 266.7},
    {"Statement", 139.7, 215.9},
    {"Folio", 215.9, 330.2},
    {"4x6", 101.6, 152.4},
    {"w288h432", 101.6, 152.4},
    {"w162h288", 57.15, 101.6},
    {"w288h360", 101.6, 127},
    {"w288h576", 101.6, 203.2},
    {"EnvDL", 110, 220},
    {"Env10", 104.78, 241.3},
    {"EnvC5", 162, 229},
    {"4x6.bl", 101.6, 152.4},
    {"5x7", 127, 177.8},
    {"8x10", 203.2, 254},
}};

// Qt sets the process locale from the environment; the numbers in media names are always
// written the C way, so they are read with a C locale of their own.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A number as strtod reads one, from the first character to the last: nothing before, nothing
// after.
std::optional<double> readWholeNumber(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    if (std::isspace(static_cast<unsigned char>(*begin)) != 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    if (end != begin + bytes.size()) {
        return std::nullopt;
    }
    return value;
}

QStringList splitAtBlanks(const QString& text) {
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isBlank(text.at(i))) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    pieces.append(text.mid(start));
    return pieces;
}

} // namespace

PaperSize lookupPaperSize(const QString& name) {
    for (const MediaEntry& entry : kMediaSizes) {
        if (name == QLatin1String(entry.name)) {
            return {entry.width, entry.height};
        }
    }
    const QString lower = name.toLower();
    for (const MediaEntry& entry : kMediaSizes) {
        if (lower == QString::fromLatin1(entry.name).toLower()) {
            return {entry.width, entry.height};
        }
    }
    if (lower.startsWith(u'w') && lower.contains(u'h')) {
        const qsizetype h = lower.indexOf(u'h');
        const std::optional<double> width = readWholeNumber(lower.mid(1, h - 1));
        const std::optional<double> height = readWholeNumber(lower.mid(h + 1));
        if (!width || !height) {
            return {};
        }
        return {*width * 25.4 / 72, *height * 25.4 / 72};
    }
    return {};
}

QStringList parsePaperSizeNames(const QString& lpoptionsOutput) {
    const QStringList lines = splitOutputLines(lpoptionsOutput);
    const auto chosen = std::find_if(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.startsWith(QLatin1String("PageSize")) || line.startsWith(QLatin1String("MediaSize"));
    });
    if (chosen == lines.cend()) {
        return {};
    }
    const QStringList pieces = chosen->split(u':');
    if (pieces.size() < 2) {
        return {};
    }
    QStringList names;
    for (QString piece : splitAtBlanks(trimBlanks(pieces.at(1)))) {
        piece.remove(u'*');
        if (!piece.isEmpty()) {
            names.append(piece);
        }
    }
    return names;
}

QCborArray paperSizeRecords(const QStringList& names) {
    QCborArray records;
    for (const QString& name : names) {
        const PaperSize size = lookupPaperSize(name);
        QCborMap record;
        record.insert(QStringLiteral("name"), name);
        record.insert(QStringLiteral("width"), size.width);
        record.insert(QStringLiteral("height"), size.height);
        records.append(record);
    }
    return records;
}

QCborArray queryPaperSizes(const QString& printerName) {
    return queryPaperSizes(printerName, getCupsNameMapping());
}

QCborArray queryPaperSizes(const QString& printerName, const CupsNameMapping& mapping) {
    CupsToolProcess lpoptions = startPaperSizeQuery(cupsNameFor(printerName, mapping));
    return finishPaperSizeQuery(lpoptions, printerName);
}

CupsToolProcess startPaperSizeQuery(const QString& queueName) {
    return {cupsToolPaths().lpoptions, {QStringLiteral("-p"), queueName, QStringLiteral("-l")},
            {.captureOutput = true, .captureError = true, .waitForExit = true}};
}

QCborArray finishPaperSizeQuery(CupsToolProcess& lpoptions, const QString& printerName) {
    const CupsToolRun run = lpoptions.finish();
    if (!run.started) {
        qCWarning(lcPrint).noquote() << (QStringLiteral("Error querying paper sizes for ") + printerName + QStringLiteral(": ") + run.error);
        return {};
    }
    if (!run.output) {
        return {};
    }
    return paperSizeRecords(parsePaperSizeNames(*run.output));
}

} // namespace host
