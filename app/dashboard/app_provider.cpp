#include "app_provider.h"

#include "app/dashboard/test_page.h"
#include "app/printing/print_event_feed.h"
#include "runtime/logging.h"
#include "runtime/settings.h"

#include <QCborArray>
#include <QJSEngine>
#include <QQmlEngine>
#include <QTimer>

#include <cmath>
#include <utility>

namespace app {

namespace {

// The engine's property that holds its provider.
constexpr const char* kProviderProperty = "tolvaneAppProvider";

printing::Error noService() {
    return {printing::ErrorCode::ShuttingDown, QStringLiteral("the print service is not running")};
}

QVariant isoTime(const QDateTime& time) {
    return time.isValid() ? QVariant(time.toUTC().toString(Qt::ISODate)) : QVariant::fromValue(nullptr);
}

// A job as the Recent Jobs card reads it: the keys of the jobs route.
QVariantMap jobMap(const printing::JobRecord& job) {
    return QVariantMap{
        {QStringLiteral("id"), job.id},
        {QStringLiteral("name"), job.name},
        {QStringLiteral("printer"), job.printer},
        {QStringLiteral("cupsName"), job.cupsName},
        {QStringLiteral("state"), job.state},
        {QStringLiteral("reasons"), job.reasons},
        {QStringLiteral("createdAt"), isoTime(job.createdAt)},
        {QStringLiteral("completedAt"), isoTime(job.completedAt)},
        {QStringLiteral("message"),
         job.message.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(job.message)},
        {QStringLiteral("documents"),
         job.documents > 0 ? QVariant(job.documents) : QVariant::fromValue(nullptr)},
        {QStringLiteral("pages"), job.pages > 0 ? QVariant(job.pages) : QVariant::fromValue(nullptr)},
        {QStringLiteral("pagesCompleted"), job.pagesCompleted}};
}

} // namespace

AppProvider::AppProvider(printing::PrintService* service, qint64 initialPort, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_port(initialPort) {
    if (service != nullptr) {
        connect(service, &printing::PrintService::jobsChanged, this, &AppProvider::jobsChanged);
    }
}

void AppProvider::setEventFeed(PrintEventFeed* feed) {
    if (feed == nullptr) {
        return;
    }
    connect(feed, &PrintEventFeed::eventAdded, this, [this](const FeedEvent& event) {
        using Kind = printing::PrintEvent::Kind;
        const Kind kind = event.event.kind;
        if (kind == Kind::Job || kind == Kind::Resubscribed || kind == Kind::Missed) {
            Q_EMIT jobsChanged();
        }
        if (kind != Kind::Job && !m_printersDue) {
            // The cards show each queue's state; lpadmin and a print make several events for one
            // queue: read the list (one request to the scheduler's cached model) once after the burst.
            m_printersDue = true;
            QTimer::singleShot(std::chrono::milliseconds(300), this, [this] {
                m_printersDue = false;
                fetchPrinters();
            });
        }
    });
}

QString AppProvider::printerState(const QVariantMap& printer) const {
    const QVariant state = printer.value(QStringLiteral("state"));
    if (!state.isValid() || state.isNull()) {
        return {};
    }
    if (printer.value(QStringLiteral("accepting")) == QVariant(false)) {
        return QStringLiteral("rejecting");
    }
    // The scheduler still calls a vanished network printer idle: the check says otherwise.
    if (printer.value(QStringLiteral("reachable")) == QVariant(false)) {
        return QStringLiteral("unresponsive");
    }
    const QString word = state.toString();
    if (word == QLatin1String("stopped")) {
        return word;
    }
    return word == QLatin1String("processing") ? QStringLiteral("printing") : QStringLiteral("ready");
}

int AppProvider::readyCount() const {
    int ready = 0;
    bool known = false;
    for (const QVariant& record : m_printers) {
        const QString state = printerState(record.toMap());
        known = known || !state.isEmpty();
        ready += state == QLatin1String("ready") || state == QLatin1String("printing") ? 1 : 0;
    }
    return known ? ready : -1;
}

void AppProvider::fetchPrinters() {
    fetchPrintersTask();
}

void AppProvider::setDefaultPrinter(const QString& name) {
    setDefaultPrinterTask(name);
}

void AppProvider::setAuthProblem(const QString& problem) {
    m_authProblem = problem;
    Q_EMIT changed();
}

void AppProvider::setUpdateNotice(const QString& notice) {
    m_updateNotice = notice;
    Q_EMIT changed();
}

void AppProvider::setSettingsWarnings(const QStringList& warnings) {
    m_settingsWarnings = warnings;
    Q_EMIT changed();
}

void AppProvider::setPort(qint64 port) {
    m_port = port;
    Q_EMIT changed();
}

void AppProvider::setServerInfo(const QString& text, bool listening) {
    m_serverStatus = text;
    m_isServerRunning = listening;
    m_awaitingFirstStart = false;
    Q_EMIT changed();
}

namespace {
bool isTcpPort(qint64 port) {
    return port >= 1 && port <= 65535;
}
} // namespace

void AppProvider::retryServer() {
    if (isTcpPort(m_port)) {
        restartServerTask(static_cast<quint16>(m_port));
    }
}

void AppProvider::applyPort(qint64 port) {
    // The settings tab only passes checked ports; anything else must not wrap around to another.
    if (isTcpPort(port)) {
        restartServerTask(static_cast<quint16>(port), true);
    }
}

void AppProvider::setServerRestart(ServerRestart restart) {
    m_restart = std::move(restart);
}

QCoro::Task<> AppProvider::fetchPrintersTask() {
    QPointer<AppProvider> self(this);
    m_isLoading = true;
    Q_EMIT changed();

    printing::Result<QCborArray> printers = noService();
    if (m_service) {
        printers = co_await m_service->printers();
    }
    // The scope may have been torn down while the service answered.
    if (!self) {
        co_return;
    }
    // On any failure, a scheduler that is away included, the list last seen stays: the printers
    // are still installed, and an empty list would tell the user there are none.
    if (!printers.ok()) {
        qCWarning(lcUi).noquote() << (QStringLiteral("Error fetching printers: ") + printers.error().message);
    } else {
        m_printers = printers.value().toVariantList();
    }
    // One notification carries both the new list and the cleared flag.
    m_isLoading = false;
    Q_EMIT changed();
}

QCoro::Task<> AppProvider::setDefaultPrinterTask(QString name) {
    QPointer<AppProvider> self(this);
    printing::Result<bool> accepted = noService();
    if (m_service) {
        accepted = co_await m_service->setDefaultPrinter(name);
    }
    if (!accepted.ok()) {
        // Ends this one operation without touching the state.
        qCWarning(lcUi).noquote()
            << (QStringLiteral("Failed to set default printer: '%1'.").arg(accepted.error().message));
        co_return;
    }
    if (self && accepted.value()) {
        co_await self->fetchPrintersTask();
    }
}

QCoro::Task<> AppProvider::restartServerTask(quint16 port, bool applying) {
    if (!m_restart) {
        if (applying) {
            setPort(port);
        }
        co_return;
    }
    // Restarts run one at a time; a request made meanwhile runs after, with the latest port.
    m_pendingRestart = PendingRestart{port, applying};
    if (m_restarting) {
        co_return;
    }
    QPointer<AppProvider> self(this);
    m_restarting = true;
    Q_EMIT changed();
    while (m_pendingRestart) {
        const PendingRestart next = *m_pendingRestart;
        m_pendingRestart.reset();
        const ServerRestart restart = m_restart;
        const ServerStart outcome = co_await restart(next.port);
        if (!self) {
            co_return;
        }
        m_restarting = m_pendingRestart.has_value();
        if (!next.applying) {
            setServerInfo(outcome.text, outcome.listening);
            continue;
        }
        if (outcome.listening) {
            // Saved only now: a port written before anything listens on it would strand the next
            // start too.
            m_port = next.port;
            m_portProblem.clear();
            if (!m_settingsFile.isEmpty()) {
                if (const QString error = runtime::savePort(m_settingsFile, next.port); !error.isEmpty()) {
                    m_portProblem =
                        QStringLiteral("The server listens on port %1, but the port is not saved for "
                                       "the next start: %2")
                            .arg(next.port)
                            .arg(error);
                    qCWarning(lcUi).noquote() << m_portProblem;
                }
            }
            setServerInfo(outcome.text, true);
        } else if (m_isServerRunning) {
            // The old server still serves: its status stays, and the settings tab says why the new
            // port is not in use.
            m_portProblem = QStringLiteral("%1 The server keeps listening on port %2; nothing was saved.")
                                .arg(outcome.text)
                                .arg(m_port);
            qCWarning(lcUi).noquote() << m_portProblem;
            Q_EMIT changed();
        } else {
            m_portProblem = outcome.text + QStringLiteral(" Nothing was saved.");
            setServerInfo(outcome.text, false);
        }
    }
}

void AppProvider::fetchRecentJobs() {
    fetchRecentJobsTask();
}

QCoro::Task<> AppProvider::fetchRecentJobsTask() {
    // The card asks every few seconds; a slow print service must not pile reads up behind a print.
    if (m_fetchingJobs) {
        // A change announced while a read is under way may postdate its answer: read once more.
        m_readJobsAgain = true;
        co_return;
    }
    QPointer<AppProvider> self(this);
    m_fetchingJobs = true;
    printing::Result<QList<printing::JobRecord>> jobs = noService();
    if (m_service) {
        jobs = co_await m_service->recentJobs(kRecentJobs);
    }
    if (!self) {
        co_return;
    }
    std::optional<QVariantList> loaded;
    if (jobs.ok()) {
        loaded.emplace();
        for (const printing::JobRecord& job : jobs.value()) {
            loaded->append(jobMap(job));
        }
    } else {
        qCWarning(lcUi).noquote() << (QStringLiteral("Error fetching recent jobs: ") + jobs.error().message);
    }
    m_fetchingJobs = false;
    if (loaded && *loaded != m_recentJobs) {
        m_recentJobs = std::move(*loaded);
        Q_EMIT changed();
    }
    if (std::exchange(m_readJobsAgain, false)) {
        fetchRecentJobs();
    }
}

bool AppProvider::isUnfinished(const QString& state) const {
    static const QStringList kFinished{QStringLiteral("completed"), QStringLiteral("canceled"),
                                       QStringLiteral("aborted")};
    return !state.isEmpty() && state != QLatin1String("unknown") && !kFinished.contains(state);
}

void AppProvider::cancelJob(qint64 id) {
    cancelJobTask(id);
}

QCoro::Task<> AppProvider::cancelJobTask(qint64 id) {
    QPointer<AppProvider> self(this);
    printing::Result<printing::JobRecord> cancelled = noService();
    if (m_service) {
        cancelled = co_await m_service->cancel(id);
    }
    const QString error = cancelled.ok() ? QString() : cancelled.error().message;
    if (!self) {
        co_return;
    }
    if (!error.isEmpty()) {
        qCWarning(lcUi).noquote() << QStringLiteral("Error cancelling job %1: %2").arg(id).arg(error);
    }
    Q_EMIT jobCancelled(id, error);
    // A refused cancel most often means the job ended meanwhile: show how it ended.
    co_await fetchRecentJobsTask();
}

void AppProvider::printTestPage(const QVariantMap& printer) {
    printTestPageTask(printer);
}

QCoro::Task<> AppProvider::printTestPageTask(QVariantMap printer) {
    QPointer<AppProvider> self(this);
    const QString queue = printer.value(QStringLiteral("cupsName")).toString();
    const QString name = printer.value(QStringLiteral("name")).toString();
    const QVariant width = printer.value(QStringLiteral("paperWidth"));
    const QVariant height = printer.value(QStringLiteral("paperHeight"));
    const auto done = [&](qint64 jobId, const QString& error) {
        if (!error.isEmpty()) {
            qCWarning(lcUi).noquote() << QStringLiteral("Test page on %1 not printed: %2").arg(queue, error);
        }
        Q_EMIT testPageDone(queue, jobId, error);
    };
    if (queue.isEmpty()) {
        done(0, QStringLiteral("the printer has no queue name"));
        co_return;
    }
    if (!width.canConvert<double>() || !height.canConvert<double>() || width.isNull() || height.isNull()) {
        done(0, QStringLiteral("the printer's default paper is not known"));
        co_return;
    }
    const double widthMm = width.toDouble();
    const double heightMm = height.toDouble();
    QString paperName;
    for (const QVariant& size : printer.value(QStringLiteral("paperSizes")).toList()) {
        const QVariantMap paper = size.toMap();
        if (std::abs(paper.value(QStringLiteral("width")).toDouble() - widthMm) < 0.5 &&
            std::abs(paper.value(QStringLiteral("height")).toDouble() - heightMm) < 0.5) {
            paperName = paper.value(QStringLiteral("name")).toString();
            break;
        }
    }
    QByteArray pdf = testPagePdf(
        {name.isEmpty() ? queue : name, queue, paperName, QDateTime::currentDateTime()}, widthMm, heightMm);
    if (pdf.isEmpty()) {
        done(0, QStringLiteral("the printer's default paper (%1 × %2 mm) is too small for a test page")
                    .arg(widthMm)
                    .arg(heightMm));
        co_return;
    }
    // By queue name: two printers that share a description are two queues.
    printing::PdfJob job;
    job.printerName = queue;
    job.pdf = std::move(pdf);
    job.widthMm = widthMm;
    job.heightMm = heightMm;
    job.jobName = QStringLiteral("Test page");
    printing::Result<printing::PrintReceipt> printed = noService();
    if (m_service) {
        printed = co_await m_service->print(std::move(job));
    }
    if (!self) {
        co_return;
    }
    if (!printed.ok()) {
        done(0, printed.error().message.isEmpty() ? QStringLiteral("the print service refused it")
                                                  : printed.error().message);
    } else {
        done(printed.value().jobId, QString());
    }
}

void AppProvider::provideTo(QQmlEngine* engine, AppProvider* provider) {
    // Read once, when the QML first names the singleton: the provider outlives the QML it serves.
    engine->setProperty(kProviderProperty, QVariant::fromValue(static_cast<QObject*>(provider)));
}

AppProvider* AppProvider::create(QQmlEngine* engine, QJSEngine* /*scriptEngine*/) {
    auto* provider = qobject_cast<AppProvider*>(
        engine != nullptr ? engine->property(kProviderProperty).value<QObject*>() : nullptr);
    if (provider != nullptr) {
        // App's scope owns the state; QML only borrows it.
        QJSEngine::setObjectOwnership(provider, QJSEngine::CppOwnership);
    }
    return provider;
}

} // namespace app
