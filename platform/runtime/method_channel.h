#pragma once

#include "binary_messenger.h"
#include "method_answer.h"
#include "method_result.h"

#include <QPointer>

namespace runtime {

/// A named channel of method calls over a messenger, with the standard (CBOR) method codec.
/// Cheap to copy; holds no state besides the messenger and the name.
class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, QString name);

    [[nodiscard]] const QString& name() const { return m_name; }

    /// Installs the handler; `context` picks its thread (see BinaryMessenger).
    void setMethodCallHandler(MethodCallHandler handler, QObject* context = nullptr) const;

    /// Sends one call and completes with its one answer. A channel with no handler gives the
    /// NoHandler answer, distinct from the three answers a handler can give.
    [[nodiscard]] QCoro::Task<MethodAnswer>
    invokeMethod(const QString& method, const QCborValue& arguments = QCborValue(QCborSimpleType::Undefined)) const;

private:
    QPointer<BinaryMessenger> m_messenger;
    QString m_name;
};

} // namespace runtime
