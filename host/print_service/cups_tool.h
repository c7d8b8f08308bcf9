#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;

namespace host {

/// Where the CUPS command-line tools live. The system paths, unless a test points them elsewhere.
struct CupsToolPaths {
    QString lpstat = QStringLiteral("/usr/bin/lpstat");
    QString lpoptions = QStringLiteral("/usr/bin/lpoptions");
};

[[nodiscard]] CupsToolPaths cupsToolPaths();
void setCupsToolPaths(const CupsToolPaths& paths);

struct CupsToolOptions {
    bool captureOutput = false; ///< read standard output; otherwise the child writes to ours
    bool captureError = false;  ///< swallow standard error; otherwise the child writes to ours
    bool waitForExit = false;   ///< report the exit status (the child is reaped either way)
};

/// The outcome of one tool run.
struct CupsToolRun {
    bool started = false;
    QString error;                 ///< the system's description of why it could not start
    std::optional<QString> output; ///< the whole standard output, when captured and valid UTF-8
    int exitStatus = 0;            ///< the exit status, or the signal that ended the child
};

/// How long one tool may run before it is killed (and reaped). A healthy scheduler answers
/// lpstat and lpoptions in well under a second; a tool still running after this is hung, and
/// waiting longer only holds up whoever asked.
inline constexpr int kCupsToolTimeoutMs = 5000;

/// One tool run in flight: started by the constructor, collected by finish(). Several may run at
/// once. A run that is never finished is killed and reaped by the destructor.
class CupsToolProcess {
public:
    CupsToolProcess(const QString& tool, const QStringList& arguments, CupsToolOptions options);
    ~CupsToolProcess();
    CupsToolProcess(CupsToolProcess&&) noexcept;
    CupsToolProcess& operator=(CupsToolProcess&&) noexcept;
    CupsToolProcess(const CupsToolProcess&) = delete;
    CupsToolProcess& operator=(const CupsToolProcess&) = delete;

    /// Waits for the run to end (see runCupsTool for the time limit, counted from the start, so
    /// runs started together end together) and gives its outcome.
    [[nodiscard]] CupsToolRun finish();

private:
    std::unique_ptr<QProcess> m_process;
    CupsToolOptions m_options;
    QDeadlineTimer m_deadline; ///< kCupsToolTimeoutMs from the start, however late finish() comes
};

/// Runs one CUPS tool without a shell: every argument stays one argument. The child inherits
/// the environment (CUPS_SERVER included) and the working directory, never reads standard
/// input, and is always reaped before this returns. A child that outlives kCupsToolTimeoutMs is
/// killed; it then counts as ended by signal 9, with whatever output it wrote.
[[nodiscard]] CupsToolRun runCupsTool(const QString& tool, const QStringList& arguments, CupsToolOptions options);

/// Decodes tool output as UTF-8; nothing when the bytes are not valid UTF-8.
[[nodiscard]] std::optional<QString> decodeToolOutput(const QByteArray& bytes);

/// Splits tool output into lines at every newline character: U+000A to U+000D, U+0085, U+2028
/// and U+2029. Each one ends a line, so CR LF leaves an empty line between them.
[[nodiscard]] QStringList splitOutputLines(const QString& text);

/// True for the characters the parsers treat as blanks: tab and the Unicode space separators.
[[nodiscard]] bool isBlank(QChar c);

/// Removes blanks (see isBlank) from both ends; line breaks are kept.
[[nodiscard]] QString trimBlanks(const QString& text);

} // namespace host
