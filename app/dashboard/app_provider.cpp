#include "app_provider.h"

#include "app/printing/job_events.h"
#include "app/printing/print_service_client.h"
#include "runtime/logging.h"
#include "runtime/settings.h"

#include <QCborArray>
#include <QJSEngine>
#include <QQmlEngine>

#include <exception>

namespace app {

namespace {

QPointer<AppProvider> g_instance; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

AppProvider::AppProvider(runtime::BinaryMessenger* messenger, qint64 initialPort, QObject* parent)
    : QObject(parent)
    , m_messenger(messenger)
    , m_port(initialPort) {
    connect(JobEvents::instance(), &JobEvents::jobsChanged, this, &AppProvider::jobsChanged);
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
    setPort(port);
    // The settings tab only passes checked ports; anything else must not wrap around to another.
    if (isTcpPort(port)) {
        if (!m_settingsFile.isEmpty()) {
            if (const QString error = runtime::savePort(m_settingsFile, static_cast<quint16>(port)); !error.isEmpty()) {
                qCWarning(lcUi).noquote() << (QStringLiteral("The port is not saved for the next start: ") + error);
            }
        }
        restartServerTask(static_cast<quint16>(port));
    }
}

void AppProvider::setServerRestart(ServerRestart restart) {
    m_restart = std::move(restart);
}

QCoro::Task<> AppProvider::fetchPrintersTask() {
    QPointer<AppProvider> self(this);
    m_isLoading = true;
    Q_EMIT changed();

    std::optional<QVariantList> loaded;
    std::exception_ptr failure;
    try {
        const QCborArray printers = co_await PrintServiceClient(m_messenger.data()).getPrinters();
        loaded = printers.toVariantList();
    } catch (...) {
        failure = std::current_exception();
    }
    // The scope may have been torn down while the channel answered.
    if (!self) {
        co_return;
    }
    // On any failure, a scheduler that is away included, the list last seen stays: the printers
    // are still installed, and an empty list would tell the user there are none.
    if (failure) {
        qCWarning(lcUi).noquote() << (QStringLiteral("Error fetching printers: ") + describe(failure));
    } else {
        m_printers = *loaded;
    }
    // One notification carries both the new list and the cleared flag.
    m_isLoading = false;
    Q_EMIT changed();
}

QCoro::Task<> AppProvider::setDefaultPrinterTask(QString name) {
    QPointer<AppProvider> self(this);
    bool accepted = false;
    try {
        accepted = co_await PrintServiceClient(m_messenger.data()).setDefaultPrinter(name);
    } catch (...) {
        // Ends this one operation without touching the state; nothing escapes into QML.
        qCWarning(lcUi).noquote() << (QStringLiteral("Error setting default printer: ") + describe(std::current_exception()));
        co_return;
    }
    if (self && accepted) {
        co_await self->fetchPrintersTask();
    }
}

QCoro::Task<> AppProvider::restartServerTask(quint16 port) {
    if (!m_restart) {
        co_return;
    }
    // Restarts run one at a time; a request made meanwhile runs after, with the latest port.
    m_pendingRestartPort = port;
    if (m_restarting) {
        co_return;
    }
    QPointer<AppProvider> self(this);
    m_restarting = true;
    Q_EMIT changed();
    while (m_pendingRestartPort) {
        const quint16 next = *m_pendingRestartPort;
        m_pendingRestartPort.reset();
        const ServerRestart restart = m_restart;
        const ServerStart outcome = co_await restart(next);
        if (!self) {
            co_return;
        }
        m_restarting = m_pendingRestartPort.has_value();
        setServerInfo(outcome.text, outcome.listening);
    }
}

void AppProvider::fetchRecentJobs() {
    fetchRecentJobsTask();
}

QCoro::Task<> AppProvider::fetchRecentJobsTask() {
    // The card asks every few seconds; a slow print service must not pile reads up behind a print.
    if (m_fetchingJobs) {
        co_return;
    }
    QPointer<AppProvider> self(this);
    m_fetchingJobs = true;
    std::optional<QVariantList> loaded;
    try {
        loaded = (co_await PrintServiceClient(m_messenger.data()).recentJobs(kRecentJobs)).toVariantList();
    } catch (...) {
        if (self) {
            qCWarning(lcUi).noquote() << (QStringLiteral("Error fetching recent jobs: ") + describe(std::current_exception()));
        }
    }
    if (!self) {
        co_return;
    }
    m_fetchingJobs = false;
    if (loaded && *loaded != m_recentJobs) {
        m_recentJobs = std::move(*loaded);
        Q_EMIT changed();
    }
}

void AppProvider::setInstance(AppProvider* provider) {
    g_instance = provider;
}

AppProvider* AppProvider::instance() {
    return g_instance.data();
}

AppProvider* AppProvider::create(QQmlEngine* /*engine*/, QJSEngine* /*scriptEngine*/) {
    AppProvider* provider = g_instance.data();
    if (provider != nullptr) {
        // App's scope owns the state; QML only borrows it.
        QJSEngine::setObjectOwnership(provider, QJSEngine::CppOwnership);
    }
    return provider;
}

} // namespace app
