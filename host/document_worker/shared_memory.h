#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>

namespace documentworker {

/// A block of shared memory (a memfd) that is filled once, sealed against any change, and then
/// read by whoever holds it, in this process or another, without a copy.
///
/// Fill it with write() or through data() while it is writable, then call seal(): the contents
/// can then no longer be written, grown or shrunk by anyone, and data() is a read-only view.
/// Moving hands the memory over; it is released (unmapped, closed) with the last owner.
class SharedMemory {
public:
    SharedMemory() = default;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    /// A writable block of `size` bytes (zero-filled), mapped into this process. Nothing when the
    /// system refuses (then `error` says why).
    static std::optional<SharedMemory> create(std::size_t size, QString* error = nullptr);
    /// A sealed block holding a copy of `bytes`.
    static std::optional<SharedMemory> copyOf(QByteArrayView bytes, QString* error = nullptr);
    /// Takes over `fd` (closed in any case) when it is a memfd sealed against writing, growing
    /// and shrinking, and maps it read-only. Nothing for any other descriptor: a peer cannot hand
    /// over memory it could still change.
    static std::optional<SharedMemory> adoptSealed(int fd, QString* error = nullptr);

    /// Seals the contents for good and remaps them read-only. False when the system refuses.
    bool seal();

    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    [[nodiscard]] bool isSealed() const { return m_sealed; }
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] std::size_t size() const { return m_size; }
    /// Writable until sealed; null for an empty block.
    [[nodiscard]] char* data() { return m_sealed ? nullptr : static_cast<char*>(m_address); }
    [[nodiscard]] QByteArrayView view() const {
        return {static_cast<const char*>(m_address), qsizetype(m_size)};
    }

private:
    void release();

    int m_fd = -1;
    void* m_address = nullptr;
    std::size_t m_size = 0;
    bool m_sealed = false;
};

/// Output that grows as it is written, in a memfd of its own that is never mapped by the writer
/// (so it costs the writer no address space): a worker's prepared document.
class SharedOutput {
public:
    SharedOutput() = default;
    SharedOutput(SharedOutput&& other) noexcept;
    SharedOutput& operator=(SharedOutput&& other) noexcept;
    SharedOutput(const SharedOutput&) = delete;
    SharedOutput& operator=(const SharedOutput&) = delete;
    ~SharedOutput();

    static std::optional<SharedOutput> create(QString* error = nullptr);
    /// Appends; false (with errno set) when the system refuses, e.g. past the file-size limit.
    bool write(const char* data, std::size_t size);
    /// Seals the contents for good; false when the system refuses.
    bool seal();
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] std::size_t size() const { return m_size; }

private:
    int m_fd = -1;
    std::size_t m_size = 0;
};

} // namespace documentworker
