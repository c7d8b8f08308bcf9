#include "agent.h"

#include "app/config/settings_reader.h"
#include "app/main.h"
#include "runtime/logging.h"

#include <QEvent>
#include <QProcessEnvironment>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>

#include <utility>

namespace host {

Agent::Agent(runtime::Settings settings, QQuickWidget* view, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_view(view) {}

Agent::~Agent() {
    stop();
}

bool Agent::start() {
    if (m_scope != nullptr) {
        return true;
    }
    if (!m_jobs) {
        JobStore::Options store;
        store.path = config::jobStoreFile(m_settings, QProcessEnvironment::systemEnvironment());
        store.maxAge = std::chrono::hours(24) * m_settings.jobRetentionDays;
        store.maxCount = m_settings.jobRetentionCount;
        m_jobs = std::make_unique<JobStore>(store);
        if (m_jobs->heldByAnotherAgent()) {
            qCCritical(lcPrint).noquote() << m_jobs->problem();
            m_jobs.reset();
            return false;
        }
        if (m_jobs->status() != JobStore::Status::Writable) {
            qCWarning(lcPrint).noquote()
                << m_jobs->problem() + QStringLiteral(": prints are refused until it can be");
        }
    }
    // The print service first: the dashboard's first printer load, right after the first frame,
    // and the first request must find it.
    CupsPrintService::Options options = CupsPrintService::optionsFrom(m_settings);
    options.eventDemand = &m_eventDemand;
    m_printService = new CupsPrintService(options, *m_jobs, this);
    if (m_view != nullptr && m_view->window() != nullptr) {
        m_view->window()->installEventFilter(this);
        followDashboardWindow();
    }
    m_scope = new QObject(this);
    m_root = new app::Root(this);
    return m_root->start();
}

void Agent::stop() {
    // App's parts go first (they call the print service), then the print service, whose threads
    // finish the calls under way.
    delete m_scope;
    m_scope = nullptr;
    m_root = nullptr;
    delete m_printService;
    m_printService = nullptr;
    if (m_view != nullptr && m_view->window() != nullptr) {
        m_view->window()->removeEventFilter(this);
    }
    if (std::exchange(m_dashboardHolds, false)) {
        m_eventDemand.release();
    }
}

bool Agent::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        // Read once the change is done: a show event comes just before the window is visible.
        QMetaObject::invokeMethod(this, &Agent::followDashboardWindow, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void Agent::followDashboardWindow() {
    const QWidget* window = m_view != nullptr ? m_view->window() : nullptr;
    // A window in the tray or minimised shows nothing that events would change.
    const bool shown = window != nullptr && window->isVisible() && !window->isMinimized();
    if (shown == m_dashboardHolds || m_printService == nullptr) {
        return;
    }
    m_dashboardHolds = shown;
    if (shown) {
        m_eventDemand.hold();
    } else {
        m_eventDemand.release();
    }
}

void Agent::beginStopping() {
    if (m_printService != nullptr) {
        m_printService->stopHandingOver();
    }
    if (m_root != nullptr) {
        m_root->stopAccepting();
    }
}

int Agent::openConnections() const {
    return m_root != nullptr ? m_root->openConnections() : 0;
}

app::ApiServer* Agent::apiServer() const {
    return m_root != nullptr ? m_root->server() : nullptr;
}

void Agent::announceUpdate() {
    if (m_root != nullptr) {
        m_root->announceUpdate();
    }
}

QQmlEngine* Agent::qmlEngine() {
    return m_view != nullptr ? m_view->engine() : nullptr;
}

bool Agent::showRoot(const QUrl& url) {
    if (m_view == nullptr) {
        return false;
    }
    m_view->setSource(url);
    if (m_view->status() != QQuickWidget::Ready) {
        for (const QQmlError& error : m_view->errors()) {
            qWarning().noquote() << error.toString();
        }
        return false;
    }
    // The root names the window; the widget itself has no title of its own.
    if (QQuickItem* root = m_view->rootObject(); root != nullptr) {
        const QVariant title = root->property("title");
        if (title.isValid() && m_view->window() != nullptr) {
            m_view->window()->setWindowTitle(title.toString());
        }
    }
    return true;
}

} // namespace host
