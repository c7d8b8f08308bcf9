#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace host {

/// Turns SIGINT and SIGTERM into a clean end (self-pipe: the signal handler only writes a byte;
/// the loop does the rest). The HTTP servers stop accepting and read no new request at once; the
/// requests under way (a print included) are answered, for up to `grace`; then the main loop
/// quits. A second signal quits at once.
class SignalHandler : public QObject {
    Q_OBJECT
public:
    explicit SignalHandler(QObject* parent = nullptr, std::chrono::milliseconds grace = std::chrono::seconds(10));
    ~SignalHandler() override;
    SignalHandler(const SignalHandler&) = delete;
    SignalHandler& operator=(const SignalHandler&) = delete;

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
    int m_exitCode = 0;
};

} // namespace host
