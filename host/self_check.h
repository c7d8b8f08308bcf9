#pragma once

#include "command_line.h"

namespace host {

/// `tolvane --check`: reads the settings as a start would and checks, one line each, the settings
/// (key present and 32 bytes, backend host given, the file's mode), the backend over TLS with the
/// configured CA (one request that carries no key or token), the CUPS scheduler (printers and the
/// default), the job store (writable, or held by a running agent) and the port (free, or held by a
/// running agent). Prints no secret; ends within 20 s.
/// Returns 0 when every check passes, else 1.
int runSelfCheck(int argc, char** argv, const CommandLine& commandLine);

} // namespace host
