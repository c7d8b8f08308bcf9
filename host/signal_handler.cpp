#include "signal_handler.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace host {

namespace {
// Process-wide because a signal handler can reach nothing else: it only writes a byte here.
int g_fds[2] = {-1, -1}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// How often the stop looks whether the last answer is out; a connection gives no signal of its own.
constexpr std::chrono::milliseconds kPollInterval{20};

void onSignal(int /*signal*/) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
}
} // namespace

SignalHandler::SignalHandler(QObject* parent, std::chrono::milliseconds grace)
    : QObject(parent)
    , m_grace(grace) {
    m_poll.setInterval(kPollInterval);
    connect(&m_poll, &QTimer::timeout, this, &SignalHandler::quitWhenAnswered);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalHandler::onSignal);
    struct sigaction action {};
    action.sa_handler = host::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

SignalHandler::~SignalHandler() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

void SignalHandler::onSignal() {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(g_fds[1], &byte, 1);
    stop(m_exitCode);
}

void SignalHandler::stop(int exitCode) {
    if (m_stopping.isValid()) {
        QCoreApplication::exit(m_exitCode); // asked twice: no more waiting
        return;
    }
    m_exitCode = exitCode;
    m_stopping.start();
    // Prints not yet handed to CUPS are answered now instead of printed after their callers are
    // gone; the grace time below is for those already handed over.
    if (m_onStop) {
        m_onStop();
    }
    m_poll.start();
    quitWhenAnswered();
}

void SignalHandler::quitWhenAnswered() {
    const int open = m_openConnections ? m_openConnections() : 0;
    if (open == 0) {
        m_poll.stop();
        QCoreApplication::exit(m_exitCode);
        return;
    }
    if (m_stopping.elapsed() >= m_grace.count()) {
        m_poll.stop();
        std::fprintf(stderr, "Stopping with %d connection(s) still open after %lld s.\n", open,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(m_grace).count()));
        QCoreApplication::exit(m_exitCode);
    }
}

} // namespace host
