/*
 * Lets a test stop early when something it needs is absent. The macro tests the condition, and the
 * helper decides from the environment whether the absence counts as a failure or as a skip.
 */
#pragma once

#include <QTest>

namespace testing {

/// Under CI a missing prerequisite is a failure; on a developer's machine it skips the test.
inline bool mustHave() {
    // A variable set to an empty text counts as unset, but CI=false still counts as CI.
    return !qEnvironmentVariableIsEmpty("CI");
}

} // namespace testing

// QFAIL returns from the calling function, so QSKIP is reached only outside CI.
#define REQUIRE_OR_SKIP(condition, why)                                                                      \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            if (testing::mustHave()) {                                                                       \
                QFAIL(why);                                                                                  \
            }                                                                                                \
            QSKIP(why);                                                                                      \
        }                                                                                                    \
    } while (false)
