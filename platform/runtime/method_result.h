#pragma once

#include "method_answer.h"

#include <functional>
#include <memory>

namespace runtime {

/// The answer callback of one method call. Copies share one state: the first answer given through
/// any copy is sent, later ones are dropped with a warning. If every copy is destroyed without an
/// answer, the caller still gets one: the error "UNANSWERED", so no caller waits forever.
class MethodResult {
public:
    using Reply = std::function<void(QByteArray encodedAnswer)>;

    explicit MethodResult(Reply reply);

    void success(const QCborValue& value = QCborValue(QCborValue::Null)) const;
    void error(const QString& code, const QString& message,
               const QCborValue& details = QCborValue(QCborValue::Null)) const;
    void notImplemented() const;
    void answer(const MethodAnswer& answer) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

using MethodCallHandler = std::function<void(const MethodCall& call, const MethodResult& result)>;

} // namespace runtime
