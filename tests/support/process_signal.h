#pragma once

#include <QProcess>

#include <signal.h>
#include <sys/types.h>

namespace testing {

/// Sends `signal` to the process `pid` only when it is a real process id: kill() with 0 or a
/// negative id signals a whole process group, the test runner's included.
inline bool signalPid(qint64 pid, int signal) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), signal) == 0;
}

/// Sends `signal` to a process the test started, while it still runs (processId() is 0 once it
/// has ended). False when there was nothing to signal.
inline bool signalProcess(const QProcess& process, int signal) {
    return process.state() != QProcess::NotRunning && signalPid(process.processId(), signal);
}

} // namespace testing
