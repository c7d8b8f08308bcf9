#pragma once

#include "print_service/cups_print_service.h"
#include "print_service/job_store.h"
#include "printing/event_demand.h"
#include "runtime/app_host.h"
#include "runtime/connectivity.h"
#include "runtime/settings.h"

#include <QObject>

#include <memory>

class QQuickWidget;

namespace app {
class ApiServer;
class Root;
} // namespace app

namespace host {

/// The running agent: owns its settings and every part (the print service and its document
/// workers, App's server and state), builds them in start() and ends them in the reverse order.
/// Nothing in it is process-wide, so two agents with their own settings can run in one process.
class Agent : public QObject, public runtime::AppHost {
    Q_OBJECT
public:
    /// `view` shows the dashboard; null runs headless (the server and the print service only).
    explicit Agent(runtime::Settings settings, QQuickWidget* view = nullptr, QObject* parent = nullptr);
    ~Agent() override;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    /// Opens the job store, starts the print service, then App's root: the server and, with a
    /// view, the dashboard. False when the dashboard cannot be shown, or when another agent holds
    /// the job store (it says so). A store that cannot be written is said once; the agent then
    /// runs, and prints are answered 503 with the reason.
    bool start();
    /// The job store, once start() opened it; null before.
    [[nodiscard]] JobStore* jobStore() const { return m_jobs.get(); }
    /// Ends App's parts (the server stops listening), then the print service, whose threads
    /// finish the call they hold. Safe to call twice.
    void stop();

    printing::PrintService* printService() override { return m_printService; }
    /// The agent is stopping: no print reaches CUPS from now on (see CupsPrintService), and the
    /// server accepts no new connection or request; the answers under way still go out.
    void beginStopping();
    /// Connections of the agent's server still open (0 before start and after stop).
    [[nodiscard]] int openConnections() const;
    /// The agent's API server once started (its port, for one); null before.
    [[nodiscard]] app::ApiServer* apiServer() const;
    /// Says that the program was replaced under the running agent (console and dashboard).
    void announceUpdate();
    [[nodiscard]] const runtime::Settings& settings() const override { return m_settings; }
    [[nodiscard]] const runtime::Connectivity& connectivity() const override { return m_connectivity; }
    QObject* scope() override { return m_scope; }
    QQmlEngine* qmlEngine() override;
    bool showRoot(const QUrl& url) override;
    /// Held by each open event stream and by the dashboard while its window is on screen; with
    /// the unfinished jobs, it decides whether the scheduler's events are followed.
    printing::EventDemand* eventDemand() override { return &m_eventDemand; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Holds the event demand while the dashboard's window is shown and not minimised.
    void followDashboardWindow();

    printing::EventDemand m_eventDemand; ///< outlives every part that holds it
    bool m_dashboardHolds = false;
    runtime::Settings m_settings;
    runtime::Connectivity m_connectivity;
    std::unique_ptr<JobStore> m_jobs; ///< outlives the print service, which records into it
    QQuickWidget* m_view;
    QObject* m_scope = nullptr;                 ///< App's parts
    app::Root* m_root = nullptr;                ///< in m_scope
    CupsPrintService* m_printService = nullptr; ///< its threads and document workers
};

} // namespace host
