#pragma once

#include "worker_job.h"

#include <QString>

namespace documentworker {

/// The worker's end of its socket to the agent: descriptor 3 in every worker.
inline constexpr int kControlFd = 3;

/// Exit statuses a worker uses to say why it stopped early; anything else is a crash.
inline constexpr int kExitStackExhausted = 70;
inline constexpr int kExitOutOfMemory = 71;
inline constexpr int kExitBadJob = 72;

/// Cuts the worker off from everything but its socket and its output, for good: no new
/// privileges, no core files, and a system-call filter that refuses sockets, programs, signals
/// to others, tracing, and every call that creates, changes or removes a file (a file opened for
/// writing included). Reading files stays possible: libraries and image plug-ins load lazily.
/// False (with `error`) when the filter could not be installed; the worker then refuses to work.
bool enterSandbox(QString* error);

/// Sets the job's limits on the calling process: address space, processor time (SIGXCPU at the
/// limit, SIGKILL a second later) and output size (writes past it fail).
bool applyJobLimits(const WorkerLimits& limits, QString* error);

/// Runs `body` on a thread with a stack of `stackBytes`; when that stack runs out the process
/// ends at once with kExitStackExhausted instead of crashing. False when no such thread could start.
bool runWithStack(qint64 stackBytes, void (*body)(void*), void* context);

} // namespace documentworker
