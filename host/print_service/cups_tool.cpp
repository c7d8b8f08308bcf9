#include "cups_tool.h"

#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

QMutex& pathsMutex() {
    static QMutex mutex;
    return mutex;
}

CupsToolPaths& pathsStorage() {
    static CupsToolPaths paths;
    return paths;
}

constexpr int kSigkill = 9;

} // namespace

CupsToolPaths cupsToolPaths() {
    QMutexLocker lock(&pathsMutex());
    return pathsStorage();
}

void setCupsToolPaths(const CupsToolPaths& paths) {
    QMutexLocker lock(&pathsMutex());
    pathsStorage() = paths;
}

CupsToolProcess::CupsToolProcess(const QString& tool, const QStringList& arguments, CupsToolOptions options)
    : m_process(std::make_unique<QProcess>())
    , m_options(options)
    , m_deadline(kCupsToolTimeoutMs) {
    m_process->setProgram(tool);
    m_process->setArguments(arguments);
    m_process->setStandardInputFile(QProcess::nullDevice());
    if (options.captureOutput) {
        m_process->setProcessChannelMode(options.captureError ? QProcess::SeparateChannels
                                                              : QProcess::ForwardedErrorChannel);
    } else {
        m_process->setProcessChannelMode(options.captureError ? QProcess::ForwardedOutputChannel
                                                              : QProcess::ForwardedChannels);
    }
    if (options.captureError) {
        // Discarded unread: a file sink cannot fill up and stall the child the way a pipe can.
        m_process->setStandardErrorFile(QProcess::nullDevice());
    }
    m_process->start(QIODevice::ReadOnly);
}

CupsToolProcess::~CupsToolProcess() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
}

CupsToolProcess::CupsToolProcess(CupsToolProcess&&) noexcept = default;
CupsToolProcess& CupsToolProcess::operator=(CupsToolProcess&&) noexcept = default;

CupsToolRun CupsToolProcess::finish() {
    // At least a moment, so a run whose time is up but which has ended is still read as ended.
    const auto remainingMs = [this] { return int(std::max<qint64>(1, m_deadline.remainingTime())); };
    CupsToolRun run;
    QProcess& process = *m_process;
    if (!process.waitForStarted(remainingMs())) {
        run.error = process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
        return run;
    }
    run.started = true;

    // Reading to the end and reaping happen together here; this runs on the print thread, never
    // on the GUI thread.
    if (!process.waitForFinished(remainingMs())) {
        process.kill();
        process.waitForFinished(-1);
        run.exitStatus = kSigkill;
    } else {
        // For a child ended by a signal, QProcess reports the signal number as its exit code.
        run.exitStatus = process.exitCode();
    }
    if (m_options.captureOutput) {
        run.output = decodeToolOutput(process.readAllStandardOutput());
    }
    return run;
}

CupsToolRun runCupsTool(const QString& tool, const QStringList& arguments, CupsToolOptions options) {
    return CupsToolProcess(tool, arguments, options).finish();
}

std::optional<QString> decodeToolOutput(const QByteArray& bytes) {
    // Stateless: a sequence cut off at the end is an error, not something held for later.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QStringList splitOutputLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if ((c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace host
