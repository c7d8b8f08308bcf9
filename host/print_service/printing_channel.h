#pragma once

#include "printing/print_jobs.h"
#include "runtime/binary_messenger.h"
#include "runtime/method_result.h"
#include "runtime/settings.h"

#include <chrono>

class QObject;

namespace host {

/// Starts the document workers with the limits of `settings` and serves the printing channel of
/// `messenger` (see servePrintingChannel) and the print events on threads owned by `owner`.
void installPrintingChannel(runtime::BinaryMessenger* messenger, const runtime::Settings& settings,
                            QObject* owner);

/// Serves the printing channel of `messenger` on threads owned by `owner`: a router notes when
/// each call arrived and hands it on: prints (and the default printer) to a few threads that take
/// them in arrival order and run them side by side; job reads and cancels to a thread of their
/// own, and listings to another, each one call at a time. Each call is answered exactly once;
/// answers may come in any order.
void servePrintingChannel(runtime::BinaryMessenger* messenger, QObject* owner);

/// Runs one call that arrived at `arrival`, unless it must be answered without starting: a print
/// while the agent stops, a call that waited while the scheduler was found away, a call that
/// waited longer than callWaitLimit().
void runAdmitted(const runtime::MethodCall& call, const runtime::MethodResult& result,
                 std::chrono::steady_clock::time_point arrival);

/// The dispatcher of the printing channel. Answers every call exactly once.
void handlePrintingCall(const runtime::MethodCall& call, const runtime::MethodResult& result);

} // namespace host
