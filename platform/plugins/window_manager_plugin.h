#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/plugin_registry.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QLocalServer;

namespace plugins {

/// Window management on channel "tolvane.plugins/window_manager": "show", "hide", "isVisible".
/// Closing the main window hides it and the agent keeps serving. A local server lets a second
/// launch of the program bring this window back (see raiseRunningInstance).
class WindowManagerPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "tolvane.plugins/window_manager";

    static void registerWithRegistrar(runtime::PluginRegistrar* registrar);

    /// `window` is the main window (null when headless: then "show" and "hide" answer the error
    /// "NO_WINDOW", "isVisible" false, and no local server is opened). `instanceName` is the local
    /// server's name; empty opens none.
    WindowManagerPlugin(runtime::BinaryMessenger* messenger, QWidget* window, const QString& instanceName,
                        QObject* parent = nullptr);
    ~WindowManagerPlugin() override;
    WindowManagerPlugin(const WindowManagerPlugin&) = delete;
    WindowManagerPlugin& operator=(const WindowManagerPlugin&) = delete;

    /// "tolvane-<uid>": one running agent per user.
    [[nodiscard]] static QString instanceName();

    /// For the program's start, once the application object exists and before the main loop
    /// runs: asks an agent already running under `name` to show its window. True when one
    /// answered that it did; false at once when none listens. Waits at most about two seconds.
    static bool raiseRunningInstance(const QString& name = instanceName());

    /// Whether the local server listens (false when headless or when the name could not be taken).
    [[nodiscard]] bool isListening() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void listen(const QString& name);
    void serveConnection();

    QPointer<QWidget> m_window;
    QLocalServer* m_server = nullptr;
};

} // namespace plugins
