#include "logging.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstring>

// Debug messages are off by default: "tolvane.auth" would otherwise print a line per request.
Q_LOGGING_CATEGORY(lcHttp, "tolvane.http", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAuth, "tolvane.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPrint, "tolvane.print", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "tolvane.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCheck, "tolvane.check", QtInfoMsg)

namespace runtime {

namespace {

QtMessageHandler g_previous = nullptr;

bool isOurs(const QMessageLogContext& context) {
    return context.category != nullptr && std::strncmp(context.category, "tolvane.", 8) == 0;
}

void writeLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!isOurs(context)) {
        if (g_previous != nullptr) {
            g_previous(type, context, message);
        }
        return;
    }
    // One write per line under a lock: the print service logs from its own thread.
    static QMutex mutex;
    const QByteArray bytes = message.toUtf8() + '\n';
    const QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void installMessageHandler() {
    const QtMessageHandler previous = qInstallMessageHandler(writeLine);
    if (previous != writeLine) {
        g_previous = previous;
    }
}

} // namespace runtime

namespace {
void installOnLoad() {
    runtime::installMessageHandler();
}
} // namespace
Q_CONSTRUCTOR_FUNCTION(installOnLoad)
