#pragma once

#include "print_service/print_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace app {

class PrintEventFeed;

/// The outcome of one server start: the start-up text and whether the server started then listens.
/// A start that fails leaves a server that listened before it listening.
struct ServerStart {
    QString text;
    bool listening = false;
};

/// The UI's one observable state object: the printer list, the loading flag, the server's
/// start-up text, the port chosen in the settings and whether the server listens. Every change
/// ends with one `changed()`; screens bind to the properties. Lives on the GUI thread, is owned by
/// App's scope, and is handed to QML as the singleton `AppProvider` of Tolvane.App.
class AppProvider : public QObject {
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
    /// Why the last port applied is not in use (or not saved); empty after a port change that worked.
    Q_PROPERTY(QString portProblem READ portProblem NOTIFY changed)
    /// Set when the program or its worker was replaced on disk (an upgrade) under the running agent.
    Q_PROPERTY(QString updateNotice READ updateNotice NOTIFY changed)

public:
    static constexpr qint64 kInitialPort = 4545;

    /// Restarts the HTTP server on a port and reports how that went. Never fails.
    using ServerRestart = std::function<QCoro::Task<ServerStart>(quint16 port)>;

    /// `service` is the print service the dashboard calls (null: every call fails, nothing changes).
    explicit AppProvider(printing::PrintService* service, qint64 initialPort = kInitialPort,
                         QObject* parent = nullptr);

    [[nodiscard]] QVariantList printers() const { return m_printers; }
    /// How many of the printers can take and print a job now (ready or printing); -1 when the
    /// records do not say (a print service that reports no states).
    Q_PROPERTY(int readyCount READ readyCount NOTIFY changed)
    [[nodiscard]] int readyCount() const;
    /// One printer record's state as the dashboard shows it: "ready", "printing", "stopped",
    /// "unresponsive" (a network printer that did not answer its last check), "rejecting" (not
    /// accepting jobs), or "" when the record has no "state". A queue that refuses
    /// jobs is "rejecting" whatever else it does: a job sent there fails at once.
    Q_INVOKABLE QString printerState(const QVariantMap& printer) const;
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QString serverStatus() const { return m_serverStatus; }
    [[nodiscard]] qint64 port() const { return m_port; }
    [[nodiscard]] bool isServerRunning() const { return m_isServerRunning; }
    [[nodiscard]] bool isServerStarting() const { return m_awaitingFirstStart || m_restarting; }
    [[nodiscard]] QString authProblem() const { return m_authProblem; }
    [[nodiscard]] QString portProblem() const { return m_portProblem; }
    [[nodiscard]] QString updateNotice() const { return m_updateNotice; }
    Q_INVOKABLE void setUpdateNotice(const QString& notice);
    /// Set once at start from the settings.
    Q_INVOKABLE void setAuthProblem(const QString& problem);
    /// What was wrong in the settings at start: file, key, why (the default was used instead).
    Q_PROPERTY(QStringList settingsWarnings READ settingsWarnings NOTIFY changed)
    [[nodiscard]] QStringList settingsWarnings() const { return m_settingsWarnings; }
    /// Set once at start from the settings.
    Q_INVOKABLE void setSettingsWarnings(const QStringList& warnings);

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
    /// Moves the server to `port`: a server is started there first, and only once it listens is
    /// the old one retired, the port stored and saved to the settings file (see setSettingsFile()).
    /// A port that cannot be used leaves the old server serving, the port and the file as they
    /// were, and says why in portProblem.
    Q_INVOKABLE void applyPort(qint64 port);

    /// The coroutines behind the invokables, for callers that want to await them.
    QCoro::Task<> fetchPrintersTask();
    QCoro::Task<> setDefaultPrinterTask(QString name);
    QCoro::Task<> restartServerTask(quint16 port, bool applying = false);

    /// Where applyPort() saves the port for the next start; empty (the default) saves nothing.
    void setSettingsFile(const QString& file) { m_settingsFile = file; }

    /// How the server is restarted; without one, retry and apply only store the port.
    void setServerRestart(ServerRestart restart);

    /// Follows the scheduler's events instead of a clock: a change of one of this agent's jobs
    /// announces jobsChanged(); a queue's change, a queue added or removed, or a subscription made
    /// again after a loss reads the printer list again (once for a burst).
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
    /// Whether a job in this state can still be cancelled: it has not completed, been cancelled or
    /// aborted (what DELETE /v1/jobs/{id} accepts).
    Q_INVOKABLE bool isUnfinished(const QString& state) const;
    /// Cancels one of this agent's jobs through the print service, as DELETE /v1/jobs/{id} does;
    /// the recent jobs are read again when it is done. Ends with jobCancelled().
    Q_INVOKABLE void cancelJob(qint64 id);
    QCoro::Task<> cancelJobTask(qint64 id);

    /// Prints one test page on a printer record's queue, on its default paper, through the same
    /// print path as POST /v1/print/pdf (so it shows in the recent jobs). Ends with testPageDone().
    Q_INVOKABLE void printTestPage(const QVariantMap& printer);
    QCoro::Task<> printTestPageTask(QVariantMap printer);

    /// Makes `provider` the singleton the QML of `engine` gets (each engine its own); called by
    /// App's root before the QML loads.
    static void provideTo(QQmlEngine* engine, AppProvider* provider);
    /// The singleton of `engine`, as provideTo() gave it; QML calls it.
    static AppProvider* create(QQmlEngine* engine, QJSEngine* scriptEngine);

Q_SIGNALS:
    /// One notification after every change of any field.
    void changed();
    /// A job was submitted or cancelled through this agent (any route, any client).
    void jobsChanged();
    /// A cancel asked for from the dashboard has ended: `error` is empty when the job is
    /// cancelled, otherwise why not ("Job not found", the job had already finished, ...).
    void jobCancelled(qint64 id, const QString& error);
    /// A test page asked for on `queue` has been handed to the print system as job `jobId`, or
    /// not: `error` then says why.
    void testPageDone(const QString& queue, qint64 jobId, const QString& error);

private:
    QPointer<printing::PrintService> m_service;
    QVariantList m_printers;
    bool m_isLoading = false;
    QString m_serverStatus = QStringLiteral("Initializing...");
    QString m_authProblem;
    QString m_updateNotice;
    QStringList m_settingsWarnings;
    qint64 m_port;
    bool m_isServerRunning = false;

    bool m_awaitingFirstStart = true;
    ServerRestart m_restart;
    bool m_restarting = false;
    struct PendingRestart {
        quint16 port;
        bool applying; ///< a port change (stored and saved once it listens), not a retry
    };
    std::optional<PendingRestart> m_pendingRestart;
    QString m_portProblem;

    QVariantList m_recentJobs;
    bool m_fetchingJobs = false;
    bool m_printersDue = false;
    bool m_readJobsAgain = false;
    QString m_settingsFile;
};

} // namespace app
