#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace host {

/// The tray icon of the windowed agent, with a menu "Open Dashboard" (shows and raises `window`)
/// and "Quit". Where the desktop has no system tray there is no icon, and the console says so once.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QWidget* window, QObject* parent = nullptr);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    /// The icon in the tray, or null where there is no tray.
    [[nodiscard]] QSystemTrayIcon* trayIcon() const { return m_tray; }

    /// The program's icon: the packaged artwork where Qt can render SVG, else the same drawing
    /// painted here. Never null.
    [[nodiscard]] static QIcon applicationIcon();

private:
    QPointer<QWidget> m_window;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
};

} // namespace host
