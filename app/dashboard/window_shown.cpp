#include "window_shown.h"

#include <QQuickRenderControl>
#include <QQuickWindow>

namespace app {

void WindowShown::setItem(QQuickItem* item) {
    if (m_item == item) {
        return;
    }
    if (m_item) {
        disconnect(m_item, nullptr, this, nullptr);
    }
    m_item = item;
    if (item != nullptr) {
        connect(item, &QQuickItem::windowChanged, this, &WindowShown::follow);
    }
    follow();
    Q_EMIT itemChanged();
}

QWindow* WindowShown::userWindow() const {
    QQuickWindow* quick = m_item ? m_item->window() : nullptr;
    if (quick == nullptr) {
        return nullptr;
    }
    QWindow* rendered = QQuickRenderControl::renderWindowFor(quick);
    return rendered != nullptr ? rendered : quick;
}

void WindowShown::follow() {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    m_connections.clear();
    if (QQuickWindow* quick = m_item ? m_item->window() : nullptr; quick != nullptr) {
        // A QQuickWidget's top-level window may not exist until the widget first renders: look
        // again whenever its scene graph starts.
        m_connections << connect(quick, &QQuickWindow::sceneGraphInitialized, this, &WindowShown::follow,
                                 Qt::QueuedConnection);
        for (QWindow* window : {static_cast<QWindow*>(quick), userWindow()}) {
            m_connections << connect(window, &QWindow::visibleChanged, this, &WindowShown::update);
            m_connections << connect(window, &QWindow::visibilityChanged, this, &WindowShown::update);
        }
    }
    update();
}

void WindowShown::update() {
    const QWindow* window = userWindow();
    const bool shown = window != nullptr && window->isVisible() && window->visibility() != QWindow::Minimized &&
                       window->visibility() != QWindow::Hidden;
    if (shown != m_shown) {
        m_shown = shown;
        Q_EMIT shownChanged();
    }
}

} // namespace app
