#include "printers.h"

#include "cups_connection.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPageSize>

#include <cups/cups.h>

namespace printing {

namespace {

// Asking libcups for the list takes one request; Qt's printer objects load each queue's driver
// description, so they are made only for the printers that are actually opened.
Printer fromDest(const cups_dest_t& dest) {
    Printer printer;
    printer.queueName = QString::fromUtf8(dest.name);
    if (dest.instance != nullptr) {
        printer.queueName += u'/' + QString::fromUtf8(dest.instance);
    }
    const QString description = QString::fromUtf8(cupsGetOption("printer-info", dest.num_options, dest.options));
    printer.name = description.isEmpty() ? printer.queueName : description;
    printer.type = QString::fromUtf8(cupsGetOption("printer-make-and-model", dest.num_options, dest.options));
    // The scheduler's own name for a queue it keeps without a driver.
    printer.raw = printer.type == QLatin1String("Local Raw Printer");
    return printer;
}

struct CurrentPrinter {
    QMutex mutex;
    bool initialised = false;
    QString name;
};

CurrentPrinter& current() {
    static CurrentPrinter state;
    return state;
}

} // namespace

QList<Printer> printers(QString* unavailable) {
    CupsConnection cups;
    cups_dest_t* dests = nullptr;
    const int count = cups ? cupsGetDests2(cups.http(), &dests) : 0;
    if (count == 0 && unavailable != nullptr && cups.unavailable()) {
        *unavailable = cups.unavailableReason();
    }
    QList<Printer> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        result.append(fromDest(dests[i]));
    }
    cupsFreeDests(count, dests);
    return result;
}

bool open(Printer& printer) {
    printer.info = QPrinterInfo::printerInfo(printer.queueName);
    // A queue without a driver description (a raw queue) opens in Qt with no paper at all; a
    // page cannot be laid out for it, so it does not count as open.
    const QPageSize paper = printer.info.isNull() ? QPageSize() : printer.info.defaultPageSize();
    printer.opens = paper.isValid();
    // Whole points, as the driver states its sizes: Letter is 612 x 792, A4 595 x 842.
    printer.paperSize = printer.opens ? QSizeF(paper.sizePoints()) : QSizeF();
    return printer.opens;
}

QStringList printerNames() {
    QStringList names;
    for (const Printer& printer : printers()) {
        names.append(printer.name);
    }
    return names;
}

std::optional<Printer> printerWithName(const QList<Printer>& printers, const QString& name) {
    for (Printer printer : printers) {
        if (sameName(printer.name, name) && (printer.opens || open(printer))) {
            return printer;
        }
    }
    return std::nullopt;
}

std::optional<Printer> printerWithName(const QString& name) {
    return printerWithName(printers(), name);
}

std::optional<Printer> printTarget(const QString& name, QString* unreachable) {
    QString unavailable;
    const QList<Printer> listed = printers(&unavailable);
    if (!unavailable.isEmpty()) {
        if (unreachable != nullptr) {
            *unreachable = unavailable;
        }
        return std::nullopt;
    }
    for (const Printer& printer : listed) {
        if (sameName(printer.name, name)) {
            return printer;
        }
    }
    for (const Printer& printer : listed) {
        if (printer.queueName == name) {
            return printer;
        }
    }
    return std::nullopt;
}

bool sameName(const QString& a, const QString& b) {
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QString currentPrinterName() {
    CurrentPrinter& state = current();
    QMutexLocker lock(&state.mutex);
    if (!state.initialised) {
        // The default destination as every CUPS client sees it: LPDEST or PRINTER, the user's
        // lpoptions default, else the scheduler's.
        CupsConnection cups;
        cups_dest_t* dest = cups ? cupsGetNamedDest(cups.http(), nullptr, nullptr) : nullptr;
        state.name = dest != nullptr ? fromDest(*dest).name : QString();
        cupsFreeDests(dest != nullptr ? 1 : 0, dest);
        // A scheduler that did not answer is asked again next time, not taken as "no default".
        state.initialised = dest != nullptr || !cups.unavailable();
    }
    return state.name;
}

void setCurrentPrinter(const Printer& printer) {
    CurrentPrinter& state = current();
    QMutexLocker lock(&state.mutex);
    state.name = printer.name;
    state.initialised = true;
}

} // namespace printing
