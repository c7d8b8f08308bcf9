#include "printers.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPageSize>
#include <QPrinterInfo>

namespace printing {

namespace {

Printer fromInfo(const QPrinterInfo& info) {
    Printer printer;
    printer.queueName = info.printerName();
    const QString description = info.description();
    printer.name = description.isEmpty() ? printer.queueName : description;
    printer.opens = !info.isNull();
    if (printer.opens) {
        printer.type = info.makeAndModel();
        // Whole points, as the driver states its sizes: Letter is 612 x 792, A4 595 x 842.
        printer.paperSize = QSizeF(info.defaultPageSize().sizePoints());
    }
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
    QList<Printer> result;
    const QStringList ids = QPrinterInfo::availablePrinterNames();
    result.reserve(ids.size());
    for (const QString& id : ids) {
        result.append(fromInfo(QPrinterInfo::printerInfo(id)));
    }
    return result;
}

QStringList printerNames() {
    QStringList names;
    for (const Printer& printer : printers()) {
        names.append(printer.name);
    }
    return names;
}

std::optional<Printer> printerWithName(const QList<Printer>& printers, const QString& name) {
    for (const Printer& printer : printers) {
        if (printer.opens && sameName(printer.name, name)) {
            return printer;
        }
    }
    return std::nullopt;
}

std::optional<Printer> printerWithName(const QString& name) {
    return printerWithName(printers(), name);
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
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        state.name = info.isNull() && info.printerName().isEmpty() ? QString() : fromInfo(info).name;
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
