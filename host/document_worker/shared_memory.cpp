/*
 * Wraps memfds in two move-only owners, so that bytes can be handed over by descriptor instead of
 * by copy. SharedMemory is filled through a mapping, sealed, and can be adopted from a descriptor
 * once its seals are checked. SharedOutput is filled by write() calls and has no mapping. In both,
 * a descriptor of -1 means that nothing is owned.
 */
#include "shared_memory.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace documentworker {

namespace {

// F_SEAL_SEAL closes the set itself: no seal can be added afterwards.
constexpr int kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;

// Reads errno, so it must run right after the failed call, before another call can change it.
void setError(QString* error, const char* what) {
    if (error != nullptr) {
        *error =
            QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    }
}

// Without MFD_ALLOW_SEALING the kernel refuses every later seal. MFD_CLOEXEC keeps the descriptor
// from leaking into programs started by exec.
int makeMemfd(const char* name) {
    return ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

} // namespace

// The source ends up like a default-constructed block, so its destructor unmaps and closes
// nothing.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_address(std::exchange(other.m_address, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_sealed(std::exchange(other.m_sealed, false)) {}

// Without the self-check, release() would close the descriptor that is about to be taken over.
SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_address = std::exchange(other.m_address, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_sealed = std::exchange(other.m_sealed, false);
    }
    return *this;
}

SharedMemory::~SharedMemory() {
    release();
}

// The mapping and the descriptor are separate resources, and closing one does not free the other.
// munmap() needs m_size, so the size is cleared after it.
void SharedMemory::release() {
    if (m_address != nullptr) {
        ::munmap(m_address, m_size);
        m_address = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = 0;
    m_sealed = false;
}

std::optional<SharedMemory> SharedMemory::create(std::size_t size, QString* error) {
    SharedMemory memory;
    memory.m_fd = makeMemfd("tolvane-document");
    if (memory.m_fd < 0) {
        setError(error, "memfd_create");
        return std::nullopt;
    }
    // mmap() refuses a length of zero, so an empty block has a descriptor but no mapping.
    if (size > 0) {
        // A new memfd has length 0; touching a mapping beyond the file's end would raise SIGBUS.
        if (::ftruncate(memory.m_fd, off_t(size)) != 0) {
            setError(error, "ftruncate");
            return std::nullopt;
        }
        void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.m_fd, 0);
        // MAP_FAILED is not null. Storing the address only after this test keeps release() from
        // unmapping it.
        if (address == MAP_FAILED) {
            setError(error, "mmap");
            return std::nullopt;
        }
        memory.m_address = address;
        memory.m_size = size;
    }
    return memory;
}

std::optional<SharedMemory> SharedMemory::copyOf(QByteArrayView bytes, QString* error) {
    std::optional<SharedMemory> memory = create(std::size_t(bytes.size()), error);
    if (!memory) {
        return std::nullopt;
    }
    // data() is null for an empty block, and memcpy() must not be given null even for zero bytes.
    if (!bytes.isEmpty()) {
        std::memcpy(memory->data(), bytes.data(), std::size_t(bytes.size()));
    }
    if (!memory->seal()) {
        setError(error, "sealing");
        return std::nullopt;
    }
    return memory;
}

bool SharedMemory::seal() {
    if (m_fd < 0) {
        return false;
    }
    if (m_sealed) {
        return true;
    }
    // A writable shared mapping forbids F_SEAL_WRITE: it goes first, and comes back read-only.
    if (m_address != nullptr) {
        ::munmap(m_address, m_size);
        m_address = nullptr;
    }
    if (::fcntl(m_fd, F_ADD_SEALS, kSeals) != 0) {
        return false;
    }
    if (m_size > 0) {
        void* address = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, m_fd, 0);
        if (address == MAP_FAILED) {
            return false;
        }
        m_address = address;
    }
    m_sealed = true;
    return true;
}

std::optional<SharedMemory> SharedMemory::adoptSealed(int fd, QString* error) {
    SharedMemory memory;
    // Owned from the first line, so each failing return below closes fd through the destructor.
    memory.m_fd = fd;
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // All three seals must be present; further ones do no harm. For a descriptor that does not
    // support seals the query itself fails with -1.
    if (seals < 0 || (seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK)) !=
                         (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK)) {
        if (error != nullptr) {
            *error = QStringLiteral("the shared memory is not sealed");
        }
        return std::nullopt;
    }
    struct stat status {};
    // The size is read after the seal check: it can no longer change between here and the mapping,
    // nor shrink under a reader later.
    if (::fstat(fd, &status) != 0) {
        setError(error, "fstat");
        return std::nullopt;
    }
    memory.m_size = std::size_t(status.st_size);
    if (memory.m_size > 0) {
        void* address = ::mmap(nullptr, memory.m_size, PROT_READ, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            setError(error, "mmap");
            return std::nullopt;
        }
        memory.m_address = address;
    }
    memory.m_sealed = true;
    return memory;
}

SharedOutput::SharedOutput(SharedOutput&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(std::exchange(other.m_size, 0)) {}

SharedOutput& SharedOutput::operator=(SharedOutput&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SharedOutput::~SharedOutput() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::optional<SharedOutput> SharedOutput::create(QString* error) {
    SharedOutput output;
    output.m_fd = makeMemfd("tolvane-prepared");
    if (output.m_fd < 0) {
        setError(error, "memfd_create");
        return std::nullopt;
    }
    return output;
}

// The kernel may take fewer bytes than offered, so the loop goes on from where it stopped: 4 of 10
// written leaves 6, starting at data + 4. An interrupted call is repeated. After a failure m_size
// still counts what was written.
bool SharedOutput::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= std::size_t(written);
        m_size += std::size_t(written);
    }
    return true;
}

// Nothing has to be unmapped first, as in SharedMemory::seal(), because this class makes no
// mapping that would block F_SEAL_WRITE.
bool SharedOutput::seal() {
    return m_fd >= 0 && ::fcntl(m_fd, F_ADD_SEALS, kSeals) == 0;
}

} // namespace documentworker
