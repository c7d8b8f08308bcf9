#include "printers.h"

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

QList<Printer> printers() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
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
    const QList<Printer> listed = printers();
    if (listed.isEmpty() && cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        if (unreachable != nullptr) {
            const QString server = QString::fromUtf8(cupsServer());
            // A domain socket is a path; a host needs its port to be told apart.
            const QString where = server.startsWith(u'/') ? server : server + u':' + QString::number(ippPort());
            *unreachable = QStringLiteral("the CUPS scheduler at %1 cannot be reached").arg(where);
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
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
        state.name = dest != nullptr ? fromDest(*dest).name : QString();
        cupsFreeDests(dest != nullptr ? 1 : 0, dest);
        state.initialised = true;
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
