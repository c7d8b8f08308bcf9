/*
 * Encodes a handler's answer and passes it to the reply callback at most once per call. The
 * shorthand methods all go through answer(), and whichever of answer() and the State destructor
 * sets the shared flag first is the one that replies.
 */
#include "method_result.h"

#include <QDebug>

#include <atomic>

namespace runtime {

struct MethodResult::State {
    explicit State(Reply r) : reply(std::move(r)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Runs when the last copy goes, on whichever thread drops it, so the callback may be
        // called from there.
        if (!done.exchange(true)) {
            reply(encodeAnswer(MethodAnswer::error(
                {QStringLiteral("UNANSWERED"), QStringLiteral("The handler did not answer the call"), {}})));
        }
    }

    Reply reply;
    std::atomic_bool done{false};
};

MethodResult::MethodResult(Reply reply) : m_state(std::make_shared<State>(std::move(reply))) {}

void MethodResult::answer(const MethodAnswer& answer) const {
    // exchange() reads and sets in one step, so two threads answering together cannot both find
    // false.
    if (m_state->done.exchange(true)) {
        qWarning() << "A method call was answered twice; the later answer is dropped";
        return;
    }
    m_state->reply(encodeAnswer(answer));
}

void MethodResult::success(const QCborValue& value) const {
    answer(MethodAnswer::success(value));
}

void MethodResult::error(const QString& code, const QString& message, const QCborValue& details) const {
    answer(MethodAnswer::error({code, message, details}));
}

void MethodResult::notImplemented() const {
    answer(MethodAnswer::notImplemented());
}

} // namespace runtime
