#pragma once

#include "runtime/method_result.h"

namespace host {

inline constexpr const char* kPrintingChannel = "com.vavoviza.printing";

/// Installs handlePrintingCall on the printing channel of the main window's engine (or of the
/// headless engine), on the print service's own thread. Silent when there is no engine.
void installPrintingChannel();

/// The dispatcher of the printing channel. Answers every call exactly once.
void handlePrintingCall(const runtime::MethodCall& call, const runtime::MethodResult& result);

} // namespace host
