#pragma once

#include <QObject>
#include <QThread>

namespace host {

/// The print service's own thread. Calls bound to context() run there one at a time, in arrival
/// order. Destroying it lets the current call finish, then joins the thread.
class PrintServiceThread : public QObject {
    Q_OBJECT
public:
    explicit PrintServiceThread(QObject* parent = nullptr);
    ~PrintServiceThread() override;
    PrintServiceThread(const PrintServiceThread&) = delete;
    PrintServiceThread& operator=(const PrintServiceThread&) = delete;

    [[nodiscard]] QObject* context() const { return m_context; }

private:
    QThread m_thread;
    QObject* m_context;
};

} // namespace host
