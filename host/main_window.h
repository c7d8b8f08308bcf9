#pragma once

#include <QMainWindow>

class QQuickWidget;

namespace host {

/// The dashboard's window: its content is the view the agent shows the dashboard in.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    [[nodiscard]] QQuickWidget* view() const { return m_view; }

private:
    QQuickWidget* m_view;
};

} // namespace host
