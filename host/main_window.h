#pragma once

#include "runtime/settings.h"
#include "runtime/view_controller.h"

#include <QMainWindow>

namespace host {

/// The dashboard's window: its content is the view controller, which holds the engine.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const runtime::Settings& settings, QWidget* parent = nullptr);

    /// The window's content: the view controller made by setUpContent, or null before it.
    [[nodiscard]] runtime::ViewController* contentViewController() const { return m_viewController; }

    /// Puts the view controller (and with it the engine) in the window, keeping the window's
    /// frame, and registers the plug-ins. Called once, before the window is shown.
    void setUpContent();

private:
    runtime::Settings m_settings;
    runtime::ViewController* m_viewController = nullptr;
};

} // namespace host
