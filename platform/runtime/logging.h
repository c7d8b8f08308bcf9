#pragma once

#include <QLoggingCategory>

/// The agent's log categories. Messages of these categories are written to standard output as
/// plain lines (the message text and a newline, flushed at once): no category, level or time
/// prefix, so the console shows the same lines whatever the level. Debug messages are off unless
/// enabled, e.g. QT_LOGGING_RULES="tolvane.auth.debug=true".
// Declared as Q_DECLARE_LOGGING_CATEGORY does, with the library's export; use with qCInfo(lcHttp) etc.
const QLoggingCategory& lcHttp();  ///< "tolvane.http": the request log, the server's start
const QLoggingCategory& lcAuth();  ///< "tolvane.auth": key checks and their failures
const QLoggingCategory& lcPrint(); ///< "tolvane.print": the print service and its client
const QLoggingCategory& lcUi();    ///< "tolvane.ui": the dashboard and its screenshot run
const QLoggingCategory& lcCheck(); ///< "tolvane.check": --check's PASS and FAIL lines

namespace runtime {

/// Installs the one message handler: "tolvane.*" messages become plain lines on standard output;
/// every other message (Qt's own) goes to the handler that was installed before. Calling it again
/// puts it back in front of a handler installed since (Qt Test installs one in each test run:
/// tests that read the console lines call it in initTestCase). The runtime library calls it when
/// it is loaded, so the program writes these lines without asking.
void installMessageHandler();

} // namespace runtime
