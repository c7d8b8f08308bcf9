#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/plugin_registry.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace plugins {

/// The tray icon, with a menu "Open Dashboard" (shows and raises the main window) and "Quit".
/// Channel "tolvane.plugins/tray": "isVisible" answers whether the icon shows in a tray. Where
/// the desktop has no system tray there is no icon, and the console says so once. Without a
/// window (headless) the plug-in does nothing at all.
class TrayIconPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "tolvane.plugins/tray";

    static void registerWithRegistrar(runtime::PluginRegistrar* registrar);

    TrayIconPlugin(runtime::BinaryMessenger* messenger, QWidget* window, QObject* parent = nullptr);
    ~TrayIconPlugin() override;
    TrayIconPlugin(const TrayIconPlugin&) = delete;
    TrayIconPlugin& operator=(const TrayIconPlugin&) = delete;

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

} // namespace plugins
