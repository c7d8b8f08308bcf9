#include "main_window.h"

#include "register_plugins.h"

namespace host {

MainWindow::MainWindow(const runtime::Settings& settings, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(settings) {
    resize(1440, 900);
}

void MainWindow::setUpContent() {
    auto* controller = new runtime::ViewController(m_settings, this);
    const QRect frame = geometry();
    setCentralWidget(controller);
    m_viewController = controller;
    setGeometry(frame);
    update();
    registerPlugins(*controller);
}

} // namespace host
