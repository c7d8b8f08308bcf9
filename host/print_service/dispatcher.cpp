#include "dispatcher.h"

#include "cups_tool.h"
#include "image_printing.h"
#include "paper_sizes.h"
#include "printer_discovery.h"
#include "printing/printers.h"
#include "printing_channel.h"
#include "runtime/channel_codec.h"

#include <QCborValue>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace host {

namespace {

const QString kInvalidArguments = QStringLiteral("INVALID_ARGUMENTS");

// A map argument counts only when every key at its top level is text.
std::optional<QCborMap> mapArgument(const runtime::MethodCall& call) {
    if (!runtime::isMapWithTextKeys(call.arguments)) {
        return std::nullopt;
    }
    return call.arguments.toMap();
}

std::optional<QString> printerNameArgument(const runtime::MethodCall& call) {
    const std::optional<QCborMap> map = mapArgument(call);
    if (!map) {
        return std::nullopt;
    }
    const QCborValue name = map->value(QStringLiteral("printerName"));
    if (!name.isString()) {
        return std::nullopt;
    }
    return name.toString();
}

QString textOr(const QCborMap& map, const QString& key, const QString& fallback) {
    const QCborValue value = map.value(key);
    return value.isString() ? value.toString() : fallback;
}

// Both numeric kinds are taken for a length: a width of 100 means 100 mm whichever way it came.
double lengthOr(const QCborMap& map, const QString& key, double fallback) {
    const QCborValue value = map.value(key);
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isInteger()) {
        return static_cast<double>(value.toInteger());
    }
    return fallback;
}

// Copies as an integer, or a real with an integral value; anything else takes the default. A
// real beyond the 64-bit range is reported as out of range rather than wrapped.
qint64 copiesOr(const QCborMap& map, const QString& key, qint64 fallback) {
    const QCborValue value = map.value(key);
    if (value.isInteger()) {
        return value.toInteger();
    }
    if (value.isDouble()) {
        const double real = value.toDouble();
        if (std::isfinite(real) && real == std::trunc(real)) {
            if (real < -9.0e18) {
                return std::numeric_limits<qint64>::min();
            }
            if (real > 9.0e18) {
                return std::numeric_limits<qint64>::max();
            }
            return static_cast<qint64>(real);
        }
    }
    return fallback;
}

void printDocument(const runtime::MethodCall& call, const runtime::MethodResult& result) {
    const std::optional<QCborMap> map = mapArgument(call);
    if (!map || map->isEmpty() || !map->value(QStringLiteral("imageBytes")).isByteArray()) {
        result.error(kInvalidArguments, QStringLiteral("Invalid Image Data"));
        return;
    }
    QByteArray imageBytes = map->value(QStringLiteral("imageBytes")).toByteArray();
    const QString printerName = textOr(*map, QStringLiteral("printerName"), QString());
    const double width = lengthOr(*map, QStringLiteral("width"), 101.6);
    const double height = lengthOr(*map, QStringLiteral("height"), 152.4);
    const qint64 copies = copiesOr(*map, QStringLiteral("copies"), 1);
    const QString jobName = textOr(*map, QStringLiteral("jobName"), QStringLiteral("Vornik Job"));

    // A page of no size, a negative one or an endless one cannot be printed; say so instead
    // of handing the print system nonsense.
    const auto usable = [](double mm) { return std::isfinite(mm) && mm > 0 && std::isfinite(mm * 72.0 / 25.4); };
    if (!usable(width) || !usable(height)) {
        result.error(kInvalidArguments, QStringLiteral("Paper size must be positive"));
        return;
    }
    if (copies < 1) {
        result.error(kInvalidArguments, QStringLiteral("Copies must be at least 1"));
        return;
    }
    if (copies > std::numeric_limits<int>::max()) {
        result.error(kInvalidArguments, QStringLiteral("Copies must be at most %1").arg(std::numeric_limits<int>::max()));
        return;
    }
    // Handed over, not shared: the printer lets the bytes go as soon as it has its own form of them.
    printImage(printerName, std::move(imageBytes), width, height, static_cast<int>(copies), jobName, result);
}

void withPrinterName(const runtime::MethodCall& call, const runtime::MethodResult& result,
                     const std::function<void(const QString&)>& body) {
    const std::optional<QString> name = printerNameArgument(call);
    if (!name) {
        result.error(kInvalidArguments, QStringLiteral("Printer name required"));
        return;
    }
    body(*name);
}

void answerUnlessSchedulerDown(const QCborArray& list, const runtime::MethodResult& result) {
    // An empty list is an answer only when the scheduler could have given a longer one.
    if (list.isEmpty() && !schedulerReachable()) {
        result.error(QStringLiteral("CUPS_UNAVAILABLE"), QStringLiteral("CUPS scheduler unavailable"));
        return;
    }
    result.success(list);
}

} // namespace

QCborMap printerStatus(const QString& printerName) {
    QCborMap status;
    if (printing::printerWithName(printerName)) {
        status.insert(QStringLiteral("status"), QStringLiteral("online"));
        status.insert(QStringLiteral("message"), QStringLiteral("Ready"));
    } else {
        status.insert(QStringLiteral("status"), QStringLiteral("offline"));
        status.insert(QStringLiteral("message"), QStringLiteral("Printer not found"));
    }
    return status;
}

QString resolveQueueName(const QString& printerName, const CupsNameMapping& mapping) {
    if (const QString* queue = findMapped(mapping, printerName)) {
        return *queue;
    }
    QString underscored = printerName;
    underscored.replace(u' ', u'_');
    const QString lowerUnderscored = underscored.toLower();
    for (const QString& queue : mapping) {
        if (queue == underscored || queue.toLower() == lowerUnderscored) {
            return queue;
        }
    }
    return printerName;
}

void setDefaultPrinter(const QString& printerName, const runtime::MethodResult& result) {
    // The current printer follows the choice even when lpoptions fails below.
    if (const auto printer = printing::printerWithName(printerName)) {
        printing::setCurrentPrinter(*printer);
    }
    const QString queue = resolveQueueName(printerName, getCupsNameMapping());
    const CupsToolRun run = runCupsTool(cupsToolPaths().lpoptions, {QStringLiteral("-d"), queue},
                                        {.captureOutput = false, .captureError = false, .waitForExit = true});
    if (!run.started) {
        result.error(QStringLiteral("EXECUTION_FAILED"), run.error);
    } else if (run.exitStatus == 0) {
        result.success(true);
    } else {
        result.error(QStringLiteral("SHELL_ERROR"),
                     QStringLiteral("Failed to set system default printer. Status: ") + QString::number(run.exitStatus));
    }
}

void handlePrintingCall(const runtime::MethodCall& call, const runtime::MethodResult& result) {
    const QString& method = call.method;
    if (method == QLatin1String("printDocument")) {
        printDocument(call, result);
    } else if (method == QLatin1String("printerlist")) {
        answerUnlessSchedulerDown(listPrinters(), result);
    } else if (method == QLatin1String("setDefaultPrinter")) {
        withPrinterName(call, result, [&](const QString& name) { setDefaultPrinter(name, result); });
    } else if (method == QLatin1String("getPaperSizes")) {
        withPrinterName(call, result, [&](const QString& name) { answerUnlessSchedulerDown(queryPaperSizes(name), result); });
    } else if (method == QLatin1String("getPrinterStatus")) {
        withPrinterName(call, result, [&](const QString& name) { result.success(printerStatus(name)); });
    } else {
        result.notImplemented();
    }
}

} // namespace host
