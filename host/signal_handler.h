#pragma once

#include <QObject>

class QSocketNotifier;

namespace host {

/// Turns SIGINT and SIGTERM into a clean quit of the main loop (self-pipe: the signal handler
/// only writes a byte; the loop does the rest).
class SignalHandler : public QObject {
    Q_OBJECT
public:
    explicit SignalHandler(QObject* parent = nullptr);
    ~SignalHandler() override;
    SignalHandler(const SignalHandler&) = delete;
    SignalHandler& operator=(const SignalHandler&) = delete;

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace host
