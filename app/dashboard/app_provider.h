#pragma once

#include "app_export.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace runtime {
class BinaryMessenger;
}

namespace app {

class PrintEventFeed;

/// The outcome of one server start: the start-up text and whether the server listens afterwards.
struct ServerStart {
    QString text;
    bool listening = false;
};

/// The UI's one observable state object: the printer list, the loading flag, the server's
/// start-up text, the port chosen in the settings and whether the server listens. Every change
/// ends with one `changed()`; screens bind to the properties. Lives on the GUI thread, is owned by
/// App's scope, and is handed to QML as the singleton `AppProvider` of Tolvane.App.
class APP_EXPORT AppProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList printers READ printers NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString serverStatus READ serverStatus NOTIFY changed)
    Q_PROPERTY(qint64 port READ port NOTIFY changed)
    Q_PROPERTY(bool isServerRunning READ isServerRunning NOTIFY changed)
    /// True until the first start-up text arrives and while a restart runs.
    Q_PROPERTY(bool isServerStarting READ isServerStarting NOTIFY changed)
    /// Why every API key will be refused (settings missing or malformed); empty when keys can pass.
    Q_PROPERTY(QString authProblem READ authProblem NOTIFY changed)

public:
    static constexpr qint64 kInitialPort = 4545;

    /// Restarts the HTTP server on a port and reports how that went. Never fails.
    using ServerRestart = std::function<QCoro::Task<ServerStart>(quint16 port)>;

    /// `messenger` carries the printing channel; null means the runtime's shared one is not
    /// there, and every channel operation then fails like a channel without a handler.
    explicit AppProvider(runtime::BinaryMessenger* messenger, qint64 initialPort = kInitialPort,
                         QObject* parent = nullptr);

    [[nodiscard]] QVariantList printers() const { return m_printers; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QString serverStatus() const { return m_serverStatus; }
    [[nodiscard]] qint64 port() const { return m_port; }
    [[nodiscard]] bool isServerRunning() const { return m_isServerRunning; }
    [[nodiscard]] bool isServerStarting() const { return m_awaitingFirstStart || m_restarting; }
    [[nodiscard]] QString authProblem() const { return m_authProblem; }
    /// Set once at start from the settings.
    Q_INVOKABLE void setAuthProblem(const QString& problem);

    /// Reads the printer list again over the printing channel. Never fails: a failure keeps the
    /// previous list and writes one console line. Notifies when loading starts and when it ends.
    Q_INVOKABLE void fetchPrinters();
    /// Makes `name` the default printer; on success reads the list again, otherwise changes nothing.
    Q_INVOKABLE void setDefaultPrinter(const QString& name);
    /// Stores the port and notifies. No range check here: the settings tab checks.
    Q_INVOKABLE void setPort(qint64 port);
    /// Stores the server's start-up text and whether it listens, then notifies once.
    Q_INVOKABLE void setServerInfo(const QString& text, bool listening);
    /// Starts the server again on the current port (after a failed start).
    Q_INVOKABLE void retryServer();
    /// Stores the port, saves it to the settings file (see setSettingsFile()) and restarts the
    /// server on it; the new start-up text reaches the state.
    Q_INVOKABLE void applyPort(qint64 port);

    /// The coroutines behind the invokables, for callers that want to await them.
    QCoro::Task<> fetchPrintersTask();
    QCoro::Task<> setDefaultPrinterTask(QString name);
    QCoro::Task<> restartServerTask(quint16 port);

    /// Where applyPort() saves the port for the next start; empty (the default) saves nothing.
    void setSettingsFile(const QString& file) { m_settingsFile = file; }

    /// How the server is restarted; without one, retry and apply only store the port.
    void setServerRestart(ServerRestart restart);

    /// Follows the scheduler's events instead of a clock: a change of one of this agent's jobs
    /// announces jobsChanged(); a queue added or removed, or a subscription made again after a
    /// loss, reads the printer list again (once for a burst).
    void setEventFeed(PrintEventFeed* feed);

    // Recent jobs: this agent's last jobs for the overview's card. Read only while someone looks
    // (the card asks); a headless agent never asks.
    Q_PROPERTY(QVariantList recentJobs READ recentJobs NOTIFY changed)
    /// Maps {"id", "name", "printer", "cupsName", "state", "reasons", "createdAt", "completedAt"},
    /// newest first, at most kRecentJobs.
    [[nodiscard]] QVariantList recentJobs() const { return m_recentJobs; }
    static constexpr qint64 kRecentJobs = 10;
    /// Reads the recent jobs again over the printing channel; a read already under way makes this
    /// one a no-op. Never fails: a failure keeps the previous list and writes one console line.
    Q_INVOKABLE void fetchRecentJobs();
    QCoro::Task<> fetchRecentJobsTask();

    /// The instance QML gets as the singleton. Set by App's root before the QML loads.
    static void setInstance(AppProvider* provider);
    static AppProvider* instance();
    static AppProvider* create(QQmlEngine* engine, QJSEngine* scriptEngine);

Q_SIGNALS:
    /// One notification after every change of any field.
    void changed();
    /// A job was submitted or cancelled through this agent (any route, any client).
    void jobsChanged();

private:
    QPointer<runtime::BinaryMessenger> m_messenger;
    QVariantList m_printers;
    bool m_isLoading = false;
    QString m_serverStatus = QStringLiteral("Initializing...");
    QString m_authProblem;
    qint64 m_port;
    bool m_isServerRunning = false;

    bool m_awaitingFirstStart = true;
    ServerRestart m_restart;
    bool m_restarting = false;
    std::optional<quint16> m_pendingRestartPort;

    QVariantList m_recentJobs;
    bool m_fetchingJobs = false;
    bool m_printersDue = false;
    QString m_settingsFile;
};

} // namespace app
