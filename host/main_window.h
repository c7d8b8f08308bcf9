#pragma once

#include "runtime/settings.h"
#include "runtime/view_controller.h"

#include <QMainWindow>

namespace host {

/// The dashboard's window. set-up puts the view controller (and with it the engine) in place,
/// keeps the window's frame and registers the plug-ins.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const runtime::Settings& settings, QWidget* parent = nullptr);

    /// The window's content: the view controller made by awakeFromNib, or null before it.
    [[nodiscard]] runtime::ViewController* contentViewController() const { return m_viewController; }

    void awakeFromNib();

private:
    runtime::Settings m_settings;
    runtime::ViewController* m_viewController = nullptr;
};

} // namespace host
