#include "printers.h"

#include "cups_connection.h"
#include "scheduler_connection.h"

#include <QMutex>
#include <QMutexLocker>

#include <cups/cups.h>

namespace printing {

namespace {

Printer fromQueue(const Queue& queue) {
    Printer printer;
    printer.queueName = queue.name;
    printer.name = queue.displayName();
    printer.type = queue.makeAndModel;
    printer.raw = queue.raw();
    printer.queue = queue;
    return printer;
}

// Fills what open() promises from a queue whose driver is loaded (or known to be absent).
void takeDriver(Printer& printer) {
    const DriverPaper* paper = printer.queue.driver ? printer.queue.driver->defaultOrFirst() : nullptr;
    printer.opens = paper != nullptr;
    printer.paperSize = paper != nullptr ? paper->sizePoints : QSizeF();
    printer.paperSizeMm = paper != nullptr ? paper->sizeMm : QSizeF();
}

} // namespace

Printers::Printers(std::chrono::milliseconds timeout)
    : m_timeout(timeout) {}

bool Printers::openOn(http_t* http, Printer& printer) {
    if (!m_queues.loadDriver(http, printer.queue)) {
        printer.opens = false;
        printer.paperSize = QSizeF();
        return false;
    }
    takeDriver(printer);
    return printer.opens;
}

PrinterListing Printers::listOn(http_t* http, bool open) {
    PrinterListing listing;
    QueueListing queues = m_queues.list(http);
    if (!queues.reachable()) {
        listing.error = queues.error;
        return listing;
    }
    listing.printers.reserve(queues.queues.size());
    for (const Queue& queue : std::as_const(queues.queues)) {
        Printer printer = fromQueue(queue);
        if (open) {
            openOn(http, printer);
        }
        listing.printers.append(printer);
    }
    return listing;
}

PrinterListing Printers::list(bool open) {
    QString error;
    const SchedulerConnection http = connectToScheduler(timeoutMs(), &error);
    if (!http) {
        return {{}, error};
    }
    return listOn(http.get(), open);
}

QList<Printer> Printers::all() {
    return list(false).printers;
}

bool Printers::open(Printer& printer) {
    const SchedulerConnection http = connectToScheduler(timeoutMs());
    if (!http) {
        printer.opens = false;
        return false;
    }
    return openOn(http.get(), printer);
}

QStringList Printers::names() {
    QStringList names;
    for (const Printer& printer : all()) {
        names.append(printer.name);
    }
    return names;
}

std::optional<Printer> Printers::withName(const QList<Printer>& printers, const QString& name) {
    for (Printer printer : printers) {
        if (sameName(printer.name, name) && (printer.opens || open(printer))) {
            return printer;
        }
    }
    return std::nullopt;
}

std::optional<Printer> Printers::withName(const QString& name) {
    const SchedulerConnection http = connectToScheduler(timeoutMs());
    if (!http) {
        return std::nullopt;
    }
    for (Printer printer : listOn(http.get(), false).printers) {
        if (sameName(printer.name, name) && openOn(http.get(), printer)) {
            return printer;
        }
    }
    return std::nullopt;
}

std::optional<Printer> Printers::targetOn(http_t* http, const QString& name, bool* failed) {
    // The queue the last listing gave this name, confirmed alone with one small request: its
    // change time says whether the cached driver still holds. A name the last listing did not
    // give, or a queue renamed or described otherwise since, is looked for in a full listing.
    if (const QString listed = m_queues.listedQueueFor(name); !listed.isEmpty()) {
        QString error;
        std::optional<Queue> queue = m_queues.queue(http, listed, &error);
        if (!error.isEmpty()) {
            *failed = true;
            return std::nullopt;
        }
        if (queue && (sameName(queue->displayName(), name) || queue->name == name)) {
            Printer printer = fromQueue(*queue);
            openOn(http, printer);
            return printer;
        }
    }
    PrinterListing listing = listOn(http, false);
    if (!listing.error.isEmpty()) {
        *failed = true;
        return std::nullopt;
    }
    Printer* found = nullptr;
    for (Printer& printer : listing.printers) {
        if (sameName(printer.name, name)) {
            found = &printer;
            break;
        }
    }
    for (Printer& printer : listing.printers) {
        if (found == nullptr && printer.queueName == name) {
            found = &printer;
        }
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    // A driver that cannot be fetched leaves the printer unopened; the print then goes as the
    // caller asked, and CUPS decides.
    openOn(http, *found);
    return *found;
}

std::optional<Printer> Printers::printTarget(const QString& name, QString* unreachable) {
    // On the thread's kept connection, which the job itself then goes on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = false;
        CupsConnection& cups = keptConnection(m_timeout, &fresh);
        bool failed = !cups;
        std::optional<Printer> found = failed ? std::nullopt : targetOn(cups.http(), name, &failed);
        if (!failed) {
            return found;
        }
        const bool silent = cups.deadlinePassed();
        cups.close();
        if (fresh || silent) {
            break; // a kept connection that broke (the scheduler restarted) is worth one more try
        }
    }
    if (unreachable != nullptr) {
        *unreachable = QStringLiteral("the CUPS scheduler at %1 cannot be reached").arg(schedulerAddress());
    }
    return std::nullopt;
}

bool sameName(const QString& a, const QString& b) {
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QString Printers::currentName() {
    QMutexLocker lock(&m_currentMutex);
    if (!m_currentKnown) {
        // The default destination as every CUPS client sees it: LPDEST or PRINTER, the user's
        // lpoptions default, else the scheduler's.
        // On a connection with the scheduler deadline: the default one would wait without limit.
        const SchedulerConnection http = connectToScheduler(timeoutMs());
        cups_dest_t* dest = http ? cupsGetNamedDest(http.get(), nullptr, nullptr) : nullptr;
        if (dest == nullptr && (!http || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)) {
            // Not known now (the scheduler away, or it failed): asked again next time.
            return {};
        }
        QString name;
        if (dest != nullptr) {
            const QString description =
                QString::fromUtf8(cupsGetOption("printer-info", dest->num_options, dest->options));
            name = description.isEmpty() ? QString::fromUtf8(dest->name) : description;
        }
        cupsFreeDests(dest != nullptr ? 1 : 0, dest);
        m_current = name;
        m_currentKnown = true;
    }
    return m_current;
}

void Printers::setCurrent(const Printer& printer) {
    QMutexLocker lock(&m_currentMutex);
    m_current = printer.name;
    m_currentKnown = true;
}

} // namespace printing
