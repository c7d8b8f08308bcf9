#pragma once

#include <QWidget>

namespace host {

/// Brings a (possibly hidden or minimised) top-level window back in front of the user.
inline void showAndRaise(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace host
