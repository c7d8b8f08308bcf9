#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QLocalServer;

namespace host {

/// The main window's keeper: closing the window hides it and the agent keeps serving, and a
/// local server lets a second launch of the program bring the window back (see
/// raiseRunningInstance).
class WindowManager : public QObject {
    Q_OBJECT
public:
    /// `window` is the main window. `instanceName` is the local server's name; empty opens none.
    WindowManager(QWidget* window, const QString& instanceName, QObject* parent = nullptr);
    ~WindowManager() override;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    /// "tolvane-<uid>": one running agent per user.
    [[nodiscard]] static QString instanceName();

    /// For the program's start, once the application object exists and before the main loop
    /// runs: asks an agent already running under `name` to show its window. True when one
    /// answered that it did; false at once when none listens. Waits at most about two seconds.
    static bool raiseRunningInstance(const QString& name = instanceName());

    /// Whether the local server listens (false when the name could not be taken).
    [[nodiscard]] bool isListening() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void listen(const QString& name);
    void serveConnection();

    QPointer<QWidget> m_window;
    QLocalServer* m_server = nullptr;
};

} // namespace host
