#pragma once

// A private CUPS scheduler of a test's own (tests/fixtures/cups/start.sh in a temporary folder,
// on a port the fixture picks), with the standard test queues or none. A test can pause it with
// SIGSTOP, as a scheduler that hangs would behave: its port still accepts connections, nothing is
// answered. Always resumed and stopped when it goes.

#include "process_signal.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace testing {

class PrivateScheduler {
public:
    PrivateScheduler() = default;
    PrivateScheduler(const PrivateScheduler&) = delete;
    PrivateScheduler& operator=(const PrivateScheduler&) = delete;
    ~PrivateScheduler() {
        resume();
        QProcess::execute(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/cups/stop.sh"), {m_dir.path()});
    }

    enum class Queues { Standard, None };

    /// Starts it; false when the fixture script failed (its errors go to the test's output).
    bool start(Queues queues = Queues::Standard) {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The port of the suite's own scheduler, when one was set, is not this one's. Started
        // again, it keeps its port, as a restarted scheduler does: its clients find it there.
        env.remove(QStringLiteral("TOLVANE_CUPS_PORT"));
        if (!m_server.isEmpty()) {
            env.insert(QStringLiteral("TOLVANE_CUPS_PORT"), m_server.section(u':', -1));
        }
        if (queues == Queues::None) {
            env.insert(QStringLiteral("TOLVANE_CUPS_QUEUES"), QStringLiteral("none"));
        }
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/cups/start.sh"), {m_dir.path()});
        if (!script.waitForFinished(120000) || script.exitCode() != 0) {
            return false;
        }
        const QString exports = QString::fromUtf8(script.readAllStandardOutput());
        m_server = QRegularExpression(QStringLiteral("export CUPS_SERVER=(\\S+)")).match(exports).captured(1);
        QFile pidFile(m_dir.filePath(QStringLiteral("cups/cupsd.pid")));
        m_pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toInt() : 0;
        return m_pid > 0 && !m_server.isEmpty();
    }
    void pause() {
        if (signalPid(m_pid, SIGSTOP)) {
            m_paused = true;
        }
    }
    void resume() {
        if (m_paused) {
            signalPid(m_pid, SIGCONT);
            m_paused = false;
        }
    }
    /// host:port, as CUPS_SERVER takes it.
    [[nodiscard]] QString server() const { return m_server; }
    /// The scheduler's tree (spool/ holds the documents it received).
    [[nodiscard]] QString cupsDir() const { return m_dir.filePath(QStringLiteral("cups")); }

private:
    QTemporaryDir m_dir;
    QString m_server;
    int m_pid = 0;
    bool m_paused = false;
};

} // namespace testing
