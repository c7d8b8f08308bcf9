#pragma once

#include "printing/print_jobs.h"
#include "runtime/binary_messenger.h"
#include "runtime/method_result.h"

class QObject;

namespace host {

/// Installs handlePrintingCall on the printing channel of the main window's engine (or of the
/// headless engine), on the print service's own thread. Silent when there is no engine.
void installPrintingChannel();

/// Serves the printing channel of `messenger` with handlePrintingCall on two threads owned by
/// `owner`. Calls are taken one at a time, in arrival order, on the print service's thread;
/// listings ("printerlist", "getPaperSizes") are handed on from there to a thread of their own,
/// so a slow or hung CUPS tool behind a listing never holds up a print. Each call is still
/// answered exactly once; a listing's answer may come after the answers to later calls.
void servePrintingChannel(runtime::BinaryMessenger* messenger, QObject* owner);

/// The dispatcher of the printing channel. Answers every call exactly once.
void handlePrintingCall(const runtime::MethodCall& call, const runtime::MethodResult& result);

} // namespace host
