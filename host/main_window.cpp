/*
 * Builds a window filled by a single Qt Quick view.
 */
#include "main_window.h"

#include <QQuickWidget>

namespace host {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_view(new QQuickWidget(this)) {
    // By default the view would follow its root object's size instead.
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    setCentralWidget(m_view);
    resize(1440, 900);
}

} // namespace host
