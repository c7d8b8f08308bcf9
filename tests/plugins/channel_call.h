#pragma once

#include "runtime/method_channel.h"

#include <QCoroTask>

namespace testing {

/// One call through a real channel on `messenger`, run to its answer.
inline runtime::MethodAnswer
callChannel(runtime::BinaryMessenger* messenger, const char* channel, const QString& method,
            const QCborValue& arguments = QCborValue(QCborSimpleType::Undefined)) {
    const runtime::MethodChannel methodChannel(messenger, QLatin1String(channel));
    return QCoro::waitFor(methodChannel.invokeMethod(method, arguments));
}

/// Under CI a missing prerequisite is a failure; on a developer's machine it skips the test.
inline bool mustHave() {
    return !qEnvironmentVariableIsEmpty("CI");
}

} // namespace testing

#define REQUIRE_OR_SKIP(condition, why)                                                                      \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            if (testing::mustHave()) {                                                                       \
                QFAIL(why);                                                                                  \
            }                                                                                                \
            QSKIP(why);                                                                                      \
        }                                                                                                    \
    } while (false)
