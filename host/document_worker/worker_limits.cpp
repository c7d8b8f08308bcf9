#include "worker_limits.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace documentworker {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;
#endif

// Calls refused outright. Creating a thread (clone with CLONE_THREAD) stays allowed.
constexpr std::array kRefused {
    SYS_socket, SYS_connect, SYS_bind, SYS_listen, SYS_accept4, SYS_execve, SYS_execveat, SYS_kill,
        SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev, SYS_mkdirat, SYS_unlinkat, SYS_renameat2,
        SYS_linkat, SYS_symlinkat, SYS_fchmod, SYS_fchmodat, SYS_fchown, SYS_fchownat, SYS_truncate,
        SYS_mknodat, SYS_utimensat, SYS_setxattr, SYS_lsetxattr, SYS_fsetxattr, SYS_removexattr,
        SYS_lremovexattr, SYS_fremovexattr, SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register,
        SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot, SYS_setns, SYS_unshare, SYS_bpf,
        SYS_perf_event_open, SYS_keyctl, SYS_add_key, SYS_request_key, SYS_open_by_handle_at,
        SYS_name_to_handle_at, SYS_quotactl, SYS_swapon, SYS_swapoff, SYS_reboot, SYS_init_module,
        SYS_finit_module, SYS_delete_module, SYS_kexec_load, SYS_acct, SYS_settimeofday, SYS_clock_settime,
        SYS_sethostname, SYS_setdomainname, SYS_fanotify_init, SYS_inotify_init1, SYS_userfaultfd,
#if defined(__x86_64__)
        SYS_accept, SYS_fork, SYS_vfork, SYS_mkdir, SYS_rmdir, SYS_unlink, SYS_rename, SYS_renameat, SYS_link,
        SYS_symlink, SYS_chmod, SYS_chown, SYS_lchown, SYS_creat, SYS_mknod, SYS_utime, SYS_utimes,
        SYS_futimesat, SYS_inotify_init, SYS_uselib, SYS_ioperm, SYS_iopl,
#endif
};

constexpr std::uint32_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

sock_filter statement(std::uint16_t code, std::uint32_t k) {
    return BPF_STMT(code, k);
}
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return BPF_JUMP(code, k, ifTrue, ifFalse);
}

constexpr std::uint32_t argumentLow(int index) {
    // The low half of a 64-bit argument on a little-endian machine: open's flags fit in it.
    return std::uint32_t(offsetof(seccomp_data, args) + std::size_t(index) * sizeof(std::uint64_t));
}

// An open call with any of the write flags is refused with EACCES; one that only reads goes on.
void refuseWritingOpen(std::vector<sock_filter>& filter, long call, int flagsArgument) {
    filter.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 4));
    filter.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argumentLow(flagsArgument)));
    filter.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1));
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES));
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
}

std::vector<sock_filter> buildFilter() {
    std::vector<sock_filter> filter;
    filter.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    filter.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    filter.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    // The x32 numbering reaches the same calls under other numbers.
    filter.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    refuseWritingOpen(filter, SYS_open, 1);
#endif
    refuseWritingOpen(filter, SYS_openat, 2);
    // openat2 takes its flags behind a pointer; clone3 its flags too. Without them glibc falls
    // back to openat and clone, which the filter can read.
    for (const long call : {long(SYS_openat2), long(SYS_clone3)}) {
        filter.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 1));
        filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    for (const long call : kRefused) {
        filter.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 1));
        filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

void setError(QString* error, const char* what) {
    if (error != nullptr) {
        *error =
            QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    }
}

bool setLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return ::setrlimit(resource, &limit) == 0;
}

// Where the preparing thread's stack lies, for the fault handler to tell a stack that ran out
// from any other bad access.
std::uintptr_t g_stackLow = 0;
std::uintptr_t g_stackHigh = 0;

void onSegmentationFault(int /*signal*/, siginfo_t* info, void* /*context*/) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // The guard page sits below the lowest usable address; allow a frame's width of slack.
    constexpr std::uintptr_t kSlack = 1 << 20;
    if (g_stackLow != 0 && address + kSlack >= g_stackLow && address < g_stackHigh) {
        ::_exit(kExitStackExhausted);
    }
    // Anything else is a crash: the default action, when the access is retried.
    ::signal(SIGSEGV, SIG_DFL);
}

struct ThreadStart {
    void (*body)(void*);
    void* context;
};

void* threadMain(void* argument) {
    const auto* start = static_cast<const ThreadStart*>(argument);
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        ::pthread_attr_getstack(&attributes, &low, &size);
        ::pthread_attr_destroy(&attributes);
        g_stackLow = reinterpret_cast<std::uintptr_t>(low);
        g_stackHigh = g_stackLow + size;
    }
    // The handler needs a stack of its own: the thread's is the one that ran out.
    static std::array<char, 256 * 1024> alternate{};
    stack_t stack{};
    stack.ss_sp = alternate.data();
    stack.ss_size = alternate.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onSegmentationFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    start->body(start->context);
    return nullptr;
}

} // namespace

bool enterSandbox(QString* error) {
    if (kArchitecture == 0) {
        if (error != nullptr) {
            *error = QStringLiteral("no system-call filter for this architecture");
        }
        return false;
    }
    if (!setLimit(RLIMIT_CORE, 0, 0)) {
        setError(error, "RLIMIT_CORE");
        return false;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        setError(error, "PR_SET_NO_NEW_PRIVS");
        return false;
    }
    std::vector<sock_filter> filter = buildFilter();
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        setError(error, "seccomp");
        return false;
    }
    return true;
}

bool applyJobLimits(const WorkerLimits& limits, QString* error) {
    const auto space = rlim_t(limits.addressSpaceBytes);
    const auto cpu = rlim_t(limits.cpuSeconds);
    // Writes past the output limit fail with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    if (!setLimit(RLIMIT_AS, space, space) || !setLimit(RLIMIT_CPU, cpu, cpu + 1) ||
        !setLimit(RLIMIT_FSIZE, space, space)) {
        setError(error, "setrlimit");
        return false;
    }
    return true;
}

bool runWithStack(qint64 stackBytes, void (*body)(void*), void* context) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    ::pthread_attr_setstacksize(&attributes, std::size_t(stackBytes));
    ThreadStart start{body, context};
    pthread_t thread{};
    const int started = ::pthread_create(&thread, &attributes, threadMain, &start);
    ::pthread_attr_destroy(&attributes);
    if (started != 0) {
        return false;
    }
    ::pthread_join(thread, nullptr);
    return true;
}

} // namespace documentworker
