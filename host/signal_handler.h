#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace host {

/// Turns SIGINT and SIGTERM into a clean end (self-pipe: the signal handler only writes a byte;
/// the loop does the rest). The agent is told at once (setOnStop: its servers stop accepting and
/// read no new request); the requests under way (a print included) are answered, for up to
/// `grace`, while setOpenConnections says any are open; then the main loop quits. A second signal
/// quits at once.
class SignalHandler : public QObject {
    Q_OBJECT
public:
    explicit SignalHandler(QObject* parent = nullptr, std::chrono::milliseconds grace = std::chrono::seconds(10));
    ~SignalHandler() override;
    SignalHandler(const SignalHandler&) = delete;
    SignalHandler& operator=(const SignalHandler&) = delete;

    /// Called once on the first signal: the agent stops handing prints over and stops accepting.
    void setOnStop(std::function<void()> onStop) { m_onStop = std::move(onStop); }
    /// How many connections are still open (0 when not set): the stop waits for them.
    void setOpenConnections(std::function<int()> count) { m_openConnections = std::move(count); }
    /// The same clean end as a signal's, for a reason of the program's own; the main loop then
    /// ends with `exitCode`.
    void stop(int exitCode);

private:
    void onSignal();
    void quitWhenAnswered();

    QSocketNotifier* m_notifier = nullptr;
    std::chrono::milliseconds m_grace;
    QElapsedTimer m_stopping;
    QTimer m_poll;
    std::function<void()> m_onStop;
    std::function<int()> m_openConnections;
    int m_exitCode = 0;
};

} // namespace host
