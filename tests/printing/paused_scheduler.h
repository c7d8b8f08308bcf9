#pragma once

// A private CUPS scheduler (tests/fixtures/cups/start.sh on a free port, with the standard test
// queues) that a test can pause with SIGSTOP, as a scheduler that hangs would behave: its port
// still accepts connections, nothing is answered. Always resumed and stopped when it goes.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

namespace cupstest {

class PausedScheduler {
public:
    PausedScheduler() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
    }
    PausedScheduler(const PausedScheduler&) = delete;
    PausedScheduler& operator=(const PausedScheduler&) = delete;
    ~PausedScheduler() {
        resume();
        QProcess::execute(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/cups/stop.sh"), {m_dir.path()});
    }

    /// Starts it with the test queues; false when the fixture script failed.
    bool start() {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE_CUPS_PORT"), QString::number(m_port));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/cups/start.sh"), {m_dir.path()});
        if (!script.waitForFinished(120000) || script.exitCode() != 0) {
            return false;
        }
        QFile pidFile(m_dir.filePath(QStringLiteral("cups/cupsd.pid")));
        m_pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toInt() : 0;
        return m_pid > 0;
    }
    void pause() {
        if (m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0) {
            m_paused = true;
        }
    }
    void resume() {
        if (m_paused) {
            ::kill(m_pid, SIGCONT);
            m_paused = false;
        }
    }
    [[nodiscard]] QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    /// The scheduler's tree (spool/ holds the documents it received).
    [[nodiscard]] QString cupsDir() const { return m_dir.filePath(QStringLiteral("cups")); }

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    int m_pid = 0;
    bool m_paused = false;
};

} // namespace cupstest
