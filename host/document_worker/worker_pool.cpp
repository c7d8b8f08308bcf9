#include "worker_pool.h"

#include "worker_limits.h"

#include <QByteArray>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace documentworker {

namespace {

using Clock = std::chrono::steady_clock;

// What a worker inherits of the environment: the agent's own settings (the application key
// among them) stay behind.
bool passedToWorker(const char* entry) {
    static constexpr std::array kPrefixes{"QT_",           "LC_",
                                          "LANG=",         "LANGUAGE=",
                                          "TZ=",           "LD_LIBRARY_PATH=",
                                          "ASAN_OPTIONS=", "UBSAN_OPTIONS=",
                                          "LSAN_OPTIONS="};
    for (const char* prefix : kPrefixes) {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

QString signalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation != nullptr ? QStringLiteral("SIG") + QLatin1String(abbreviation)
                                   : QString::number(signal);
}

PreparedDocument failed(Failure failure, const QString& why) {
    PreparedDocument prepared;
    prepared.failure = failure;
    prepared.message = failureMessage(failure, why);
    return prepared;
}

// Why a worker that gave no answer ended, from its wait status.
PreparedDocument fromStatus(int status, const WorkerLimits& limits) {
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case kExitStackExhausted:
            return failed(Failure::TooComplex, QStringLiteral("its objects nest too deeply"));
        case kExitOutOfMemory:
            return failed(
                Failure::TooLarge,
                QStringLiteral("it needs more than %1 MiB of memory").arg(limits.addressSpaceBytes >> 20));
        default:
            return failed(
                Failure::Damaged,
                QStringLiteral("the document reader stopped with status %1").arg(WEXITSTATUS(status)));
        }
    }
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (signal == SIGXCPU) {
        return failed(Failure::TooComplex,
                      QStringLiteral("it needs more than %1 s of processing").arg(limits.cpuSeconds));
    }
    if (signal == SIGKILL || signal == SIGTERM) {
        // Not the pool's doing (its own kills are reported before): the system's memory killer or
        // a person.
        return failed(Failure::Unavailable,
                      QStringLiteral("its worker was stopped from outside (%1)").arg(signalName(signal)));
    }
    return failed(Failure::Damaged,
                  QStringLiteral("it crashed the document reader (%1)").arg(signalName(signal)));
}

bool sendJob(int socket, int jobFd, int documentFd) {
    char tag = 'J';
    iovec part{&tag, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 2)> control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * 2);
    const std::array<int, 2> fds{jobFd, documentFd};
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * 2);
    ssize_t sent = 0;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == 1;
}

struct Reply {
    QByteArray bytes; ///< empty: the worker closed its end without a word
    int fd = -1;
};

// One answer from the worker, or nothing by the deadline. Descriptors beyond the first are closed.
std::optional<Reply> receiveReply(int socket, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, int(std::min<qint64>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            return Reply{};
        }
        if (ready > 0) {
            break;
        }
    }
    Reply reply;
    reply.bytes.resize(64 * 1024);
    iovec part{reply.bytes.data(), std::size_t(reply.bytes.size())};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 8)> control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t got = 0;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (reply.fd < 0) {
                reply.fd = fd;
            } else {
                ::close(fd);
            }
        }
    }
    reply.bytes.resize(got > 0 ? qsizetype(got) : 0);
    return reply;
}

struct Reaped {
    int status = 0;
    qint64 peakKb = 0; ///< the worker's peak resident memory
};

// Blocks until the worker `pid` has ended or `deadline` has passed; true when it ended. Woken
// by the kernel through a pidfd; without one (a kernel before 5.3), by checking every 5 ms.
bool waitForEnd(int pid, Clock::time_point deadline) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        bool ended = false;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd process{pidfd, POLLIN, 0};
            const int ready = ::poll(&process, 1, int(std::clamp<qint64>(left, 0, 1000)));
            if (ready > 0) {
                ended = true;
                break;
            }
            if ((ready < 0 && errno != EINTR) || (ready == 0 && left <= 0)) {
                break;
            }
        }
        ::close(pidfd);
        return ended;
    }
    siginfo_t info{};
    while (Clock::now() < deadline) {
        info.si_pid = 0;
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The worker's wait status, waiting at most until `deadline` before ending it.
Reaped reap(int pid, Clock::time_point deadline) {
    if (!waitForEnd(pid, deadline)) {
        ::kill(pid, SIGKILL);
    }
    Reaped reaped;
    rusage usage{};
    while (::wait4(pid, &reaped.status, 0, &usage) < 0 && errno == EINTR) {
    }
    reaped.peakKb = usage.ru_maxrss;
    return reaped;
}

} // namespace

WorkerPool::WorkerPool(Options options)
    : m_options(std::move(options)) {
    if (m_options.program.isEmpty()) {
        m_options.program = defaultProgram();
    }
    // A worker runs as the same user: without this, a worker taken over by its document could
    // read this process's memory (the application key, callers' keys) through /proc. The
    // standard step of programs that hold secrets (ssh-agent, browsers).
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    m_refillDue = true;
    m_tender = std::thread([this] { tend(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_tender.join(); // it collects every retired worker before it ends
    for (const Worker& worker : m_waiting) {
        end(worker);
    }
    m_waiting.clear();
}

void WorkerPool::tend() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] {
            return m_stopping || !m_retired.empty() ||
                   (m_refillDue && int(m_waiting.size()) < m_options.warmWorkers);
        });
        while (!m_retired.empty()) {
            const int pid = m_retired.back();
            m_retired.pop_back();
            lock.unlock();
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            lock.lock();
        }
        if (m_stopping) {
            return;
        }
        while (m_refillDue && int(m_waiting.size()) < m_options.warmWorkers && !m_stopping) {
            lock.unlock();
            QString error;
            const Worker worker = spawn(&error);
            lock.lock();
            if (worker.pid < 0) {
                break; // the next job that needs one starts it itself, and says why it cannot
            }
            m_waiting.push_back(worker);
        }
        m_refillDue = false;
    }
}

void WorkerPool::refill() {
    {
        const std::lock_guard lock(m_mutex);
        m_refillDue = true;
    }
    m_wake.notify_all();
}

void WorkerPool::retire(int pid) {
    ::kill(pid, SIGKILL); // it ends on its own after its answer; this makes sure
    {
        const std::lock_guard lock(m_mutex);
        m_retired.push_back(pid);
    }
    m_wake.notify_all();
}

QString WorkerPool::defaultProgram() {
    const QString folder =
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    const QString beside = folder + QStringLiteral("/tolvane-document-worker");
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    return QFileInfo(folder + QStringLiteral("/" TOLVANE_WORKER_FROM_BINDIR "/tolvane-document-worker"))
        .absoluteFilePath();
}

WorkerPool::Worker WorkerPool::spawn(QString* error) const {
    std::array<int, 2> sockets{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets.data()) != 0) {
        *error = QStringLiteral("socketpair: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // The worker's end becomes its descriptor 3; it must come from elsewhere for dup2 to clear
    // close-on-exec.
    if (sockets[1] == kControlFd) {
        const int moved = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, kControlFd + 1);
        ::close(sockets[1]);
        sockets[1] = moved;
    }
    std::vector<char*> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (passedToWorker(*entry)) {
            environment.push_back(*entry);
        }
    }
    // Every symbol bound while the worker waits: bound lazily, the first call of each function
    // a job makes would pay for it, in the job's time.
    environment.push_back(const_cast<char*>("LD_BIND_NOW=1"));
    environment.push_back(nullptr);
    const QByteArray program = m_options.program.toLocal8Bit();
    std::array<char*, 2> arguments{const_cast<char*>(program.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], kControlFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own: a Ctrl+C at the agent's terminal is for the agent, which ends its workers.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.constData(), &actions, &attributes, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    if (spawned != 0) {
        ::close(sockets[0]);
        *error =
            QStringLiteral("%1: %2").arg(m_options.program, QString::fromLocal8Bit(std::strerror(spawned)));
        return {};
    }
    return {pid, sockets[0]};
}

void WorkerPool::end(Worker worker) {
    if (worker.pid > 0) {
        ::kill(worker.pid, SIGKILL);
        int status = 0;
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (worker.socket >= 0) {
        ::close(worker.socket);
    }
}

WorkerPool::Worker WorkerPool::take() {
    std::unique_lock lock(m_mutex);
    if (!m_waiting.empty()) {
        const Worker worker = m_waiting.front();
        m_waiting.erase(m_waiting.begin());
        if (m_waiting.empty() && m_options.warmWorkers > 0) {
            // None left for the next job: its replacement cannot wait for this one's answer.
            m_refillDue = true;
            lock.unlock();
            m_wake.notify_all();
        }
        return worker;
    }
    lock.unlock();
    QString error;
    return spawn(&error);
}

PreparedDocument WorkerPool::prepare(WorkerJob job, SharedMemory document) {
    job.limits = m_options.limits;
    if (!document.isSealed() && !document.seal()) {
        return failed(Failure::Unavailable, QStringLiteral("its bytes could not be handed to a worker"));
    }
    QString error;
    std::optional<SharedMemory> jobMemory = SharedMemory::copyOf(job.toCbor(), &error);
    if (!jobMemory) {
        return failed(Failure::Unavailable,
                      QStringLiteral("its job could not be handed to a worker (%1)").arg(error));
    }
    // A waiting worker may have been ended meanwhile (by a person, or the memory killer): then
    // the next one.
    Worker worker;
    for (int attempt = 0; attempt < 3 && worker.pid < 0; ++attempt) {
        Worker candidate = take();
        if (candidate.pid < 0) {
            break;
        }
        if (sendJob(candidate.socket, jobMemory->fd(), document.fd())) {
            worker = candidate;
        } else {
            end(candidate);
        }
    }
    if (worker.pid < 0) {
        // An upgrade or removal took the program away under the running agent: say what helps.
        if (!QFileInfo::exists(m_options.program)) {
            return failed(Failure::Unavailable,
                          QStringLiteral("its worker program %1 is gone (Tolvane was updated or "
                                         "removed): restart Tolvane to use the new version")
                              .arg(m_options.program));
        }
        return failed(Failure::Unavailable,
                      QStringLiteral("no document worker could be started (%1)").arg(m_options.program));
    }
    // Our copies go now: the worker holds its own references to both memfds.
    jobMemory.reset();
    document = SharedMemory();

    const WorkerLimits& limits = m_options.limits;
    const auto deadline = Clock::now() + std::chrono::seconds(2 * limits.cpuSeconds + 5);
    const std::optional<Reply> reply = receiveReply(worker.socket, deadline);
    ::close(worker.socket);
    refill();
    if (!reply) {
        ::kill(worker.pid, SIGKILL);
        PreparedDocument late = failed(
            Failure::TooComplex, QStringLiteral("it took longer than %1 s").arg(2 * limits.cpuSeconds + 5));
        late.workerPeakKb = reap(worker.pid, Clock::now()).peakKb;
        return late;
    }
    if (reply->bytes.isEmpty()) {
        if (reply->fd >= 0) {
            ::close(reply->fd);
        }
        // The worker ended without an answer; its status says how. Its exit is a matter of
        // moments once its socket has closed.
        const Reaped reaped = reap(worker.pid, std::min(deadline, Clock::now() + std::chrono::seconds(5)));
        PreparedDocument ended = fromStatus(reaped.status, limits);
        ended.workerPeakKb = reaped.peakKb;
        return ended;
    }
    // Done with it either way; the pool's thread ends and collects it.
    retire(worker.pid);

    const std::optional<WorkerAnswer> answer = WorkerAnswer::fromCbor(reply->bytes);
    if (!answer) {
        if (reply->fd >= 0) {
            ::close(reply->fd);
        }
        return failed(Failure::Damaged, QStringLiteral("its worker gave an answer that makes no sense"));
    }
    PreparedDocument prepared;
    prepared.workerPeakKb = answer->peakKb;
    prepared.failure = answer->failure;
    prepared.message = answer->message;
    prepared.pages = answer->pages;
    prepared.firstPageSize = answer->firstPageSize;
    if (answer->failure != Failure::None) {
        if (reply->fd >= 0) {
            ::close(reply->fd);
        }
        return prepared;
    }
    std::optional<SharedMemory> pdf =
        reply->fd >= 0 ? SharedMemory::adoptSealed(reply->fd, &error) : std::nullopt;
    if (!pdf || pdf->size() == 0) {
        return failed(Failure::Damaged, QStringLiteral("its worker gave no sealed document"));
    }
    prepared.pdf = std::move(*pdf);
    return prepared;
}

} // namespace documentworker
