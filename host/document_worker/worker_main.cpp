// The document worker: one document from outside, prepared under limits in a process of its own.
//
// Started by the agent's pool with its socket as descriptor 3, it loads what it needs, closes
// itself off (worker_limits.h), and waits. A job is one message carrying two sealed memfds, the
// job and the document; the answer is one message carrying the answer and, on success, the
// prepared PDF as a sealed memfd. Then it ends: a worker never sees a second document.

#include "document_preparation.h"
#include "shared_memory.h"
#include "worker_limits.h"

#include <QCoreApplication>
#include <QImageReader>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <climits>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace documentworker;

namespace {

struct Received {
    std::optional<SharedMemory> job;
    std::optional<SharedMemory> document;
};

// One message with exactly two sealed memfds; nothing else is taken.
std::optional<Received> receiveJob() {
    char tag = 0;
    iovec part{&tag, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 2)> control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t got = 0;
    do {
        got = ::recvmsg(kControlFd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return std::nullopt; // the agent closed the socket: nothing to do
    }
    std::array<int, 2> fds{-1, -1};
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int) * 2)) {
            std::memcpy(fds.data(), CMSG_DATA(header), sizeof(int) * 2);
        }
    }
    if (tag != 'J' || fds[0] < 0 || fds[1] < 0 || (message.msg_flags & MSG_CTRUNC) != 0) {
        return std::nullopt;
    }
    Received received;
    received.job = SharedMemory::adoptSealed(fds[0]);
    received.document = SharedMemory::adoptSealed(fds[1]);
    if (!received.job || !received.document) {
        return std::nullopt;
    }
    return received;
}

bool sendAnswer(WorkerAnswer answer, const SharedOutput* output) {
    // Told by the worker itself: the pool does not wait for its end to learn it.
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        answer.peakKb = usage.ru_maxrss;
    }
    QByteArray bytes = answer.toCbor();
    iovec part{bytes.data(), std::size_t(bytes.size())};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (output != nullptr) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        const int fd = output->fd();
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    ssize_t sent = 0;
    do {
        sent = ::sendmsg(kControlFd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == bytes.size();
}

struct Work {
    const WorkerJob* job = nullptr;
    QByteArrayView document;
    SharedOutput* output = nullptr;
    int outputErrno = 0;
    WorkerAnswer answer;
};

void prepare(void* context) {
    auto* work = static_cast<Work*>(context);
    const printing::DocumentSink sink = [work](const char* data, std::size_t size) {
        if (!work->output->write(data, size)) {
            work->outputErrno = errno;
            return false;
        }
        return true;
    };
    work->answer = prepareDocument(*work->job, work->document, sink);
    if (work->outputErrno == EFBIG) {
        work->answer = {
            Failure::TooLarge,
            failureMessage(Failure::TooLarge, QStringLiteral("the prepared PDF passes %1 MiB")
                                                  .arg(work->job->limits.addressSpaceBytes >> 20)),
            0, {}};
    }
}

} // namespace

int main(int argc, char** argv) {
    // Only the socket stays open (0-2 are /dev/null from the pool); whatever else leaked in goes.
    ::close_range(kControlFd + 1, ~0U, 0);
    // One job, then the end: memory is never handed back meanwhile, and the preparing thread
    // shares the main arena instead of mapping one of its own.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
    QCoreApplication application(argc, argv);
    // Every image plug-in loaded now, while the worker waits, so that a job pays nothing for it.
    (void)QImageReader::supportedImageFormats();

    QString error;
    if (!enterSandbox(&error)) {
        sendAnswer({Failure::Unavailable,
                    QStringLiteral("the document worker cannot close itself off (%1)").arg(error), 0, {}},
                   nullptr);
        return kExitBadJob;
    }
    std::optional<Received> received = receiveJob();
    if (!received) {
        return 0;
    }
    const std::optional<WorkerJob> job = WorkerJob::fromCbor(received->job->view());
    if (!job) {
        return kExitBadJob;
    }
    received->job.reset();
    if (!applyJobLimits(job->limits, &error)) {
        sendAnswer({Failure::Unavailable,
                    QStringLiteral("the document worker cannot set its limits (%1)").arg(error), 0, {}},
                   nullptr);
        return kExitBadJob;
    }
    std::optional<SharedOutput> output = SharedOutput::create(&error);
    if (!output) {
        return kExitOutOfMemory;
    }
    Work work;
    work.job = &*job;
    work.document = received->document->view();
    work.output = &*output;
    if (!runWithStack(job->limits.stackBytes, prepare, &work)) {
        return kExitOutOfMemory;
    }
    received->document.reset();
    if (work.answer.failure != Failure::None) {
        return sendAnswer(work.answer, nullptr) ? 0 : 1;
    }
    if (!output->seal()) {
        return kExitOutOfMemory;
    }
    return sendAnswer(work.answer, &*output) ? 0 : 1;
}
