#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <functional>
#include <utility>

namespace printing {

/// Who needs the print system's events now: each open event stream and a dashboard on screen
/// hold it while they last. The one that follows the scheduler asks held() (and its own store of
/// unfinished jobs) before each poll, and stops polling once nobody needs it, so that an idle
/// agent sends the scheduler nothing. Header only; safe from any thread.
class EventDemand {
public:
    EventDemand() = default;
    EventDemand(const EventDemand&) = delete;
    EventDemand& operator=(const EventDemand&) = delete;

    void hold() {
        {
            const QMutexLocker lock(&m_mutex);
            ++m_holders;
        }
        notify();
    }
    /// Gives back one hold(); never goes below none.
    void release() {
        {
            const QMutexLocker lock(&m_mutex);
            if (m_holders > 0) {
                --m_holders;
            }
        }
        notify();
    }
    [[nodiscard]] bool held() const {
        const QMutexLocker lock(&m_mutex);
        return m_holders > 0;
    }
    /// Something the follower reads for itself may have changed (a job was submitted): it looks
    /// again now rather than at its next poll, which may not come.
    void wake() { notify(); }

    /// Called on the changing thread after each hold(), release() and wake(); must not block.
    /// Setting another (or none) waits for a call under way, so that an owner that clears it
    /// before it goes is never called afterwards.
    void setOnChange(std::function<void()> onChange) {
        const QMutexLocker lock(&m_calling);
        m_onChange = std::move(onChange);
    }

private:
    void notify() {
        const QMutexLocker lock(&m_calling);
        if (m_onChange) {
            m_onChange();
        }
    }

    mutable QMutex m_mutex;
    int m_holders = 0;
    QMutex m_calling;
    std::function<void()> m_onChange;
};

} // namespace printing
