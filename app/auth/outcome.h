#pragma once

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

namespace app {

/// A value that arrives once and is handed to every coroutine that awaits it, before or after it
/// arrives. Hold it in a std::shared_ptr that each waiter keeps while it waits. Only the thread
/// that owns the waiters uses it (the GUI thread).
///
/// It replaces awaiting a Qt signal for wake-ups: awaiting a signal that carries a private
/// argument (QTimer::timeout) binds a reference to a null pointer inside QCoro.
template <typename T>
class Outcome {
public:
    /// Stores `value` and resumes every waiter, in the order they came; later calls do nothing.
    /// Waiters run before set() returns, each until its next suspension.
    void set(T value) {
        if (m_value) {
            return;
        }
        m_value = std::move(value);
        const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
        for (const std::coroutine_handle<> waiter : waiters) {
            waiter.resume();
        }
    }

    [[nodiscard]] bool isSet() const { return m_value.has_value(); }

    /// `co_await outcome->wait()` gives a copy of the value, at once when it is already there.
    auto wait() {
        struct Awaiter {
            Outcome* outcome;
            [[nodiscard]] bool await_ready() const noexcept { return outcome->m_value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) { outcome->m_waiters.push_back(waiter); }
            T await_resume() const { return *outcome->m_value; }
        };
        return Awaiter{this};
    }

private:
    std::optional<T> m_value;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace app
