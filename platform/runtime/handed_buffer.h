#pragma once

#include <QByteArray>
#include <QCborValue>

#include <optional>

namespace runtime {

/// A byte buffer handed from one side of a channel to the other inside the process, instead of
/// being copied into the call, encoded, decoded and copied out again. A large buffer waits in a
/// process-wide table under a number; the call carries that number (a tagged integer, see value())
/// and the receiving side takes the buffer out, exactly once. A small buffer simply travels in the
/// call. The buffer is shared, never written again: whoever takes it holds the only reference.
///
/// The sending side keeps the HandedBuffer until the call is answered: if the call is dropped
/// before anyone took the buffer (no handler, the handler's thread gone), destroying it releases
/// the buffer. Move-only.
class HandedBuffer {
public:
    /// Buffers below this size travel in the call: a copy costs less than the table's lock.
    static constexpr qsizetype kMinimumBytes = 64 * 1024;
    /// The CBOR tag of a reference to a buffer in the table; meaningful only inside this process.
    static constexpr quint64 kReferenceTag = 0x544C5642; // "TLVB"

    /// Nothing handed over: value() is an empty byte buffer.
    HandedBuffer() = default;
    explicit HandedBuffer(QByteArray bytes);
    ~HandedBuffer();
    HandedBuffer(HandedBuffer&& other) noexcept;
    HandedBuffer& operator=(HandedBuffer&& other) noexcept;
    HandedBuffer(const HandedBuffer&) = delete;
    HandedBuffer& operator=(const HandedBuffer&) = delete;

    /// What the call carries in place of the bytes: the bytes themselves when small, else the
    /// reference to the table's entry.
    [[nodiscard]] QCborValue value() const;

    /// The receiving side: the bytes of a call's value. A byte buffer gives its bytes; a reference
    /// gives the buffer it names, taken out of the table (a second take finds nothing). Nothing for
    /// any other value or a reference to no buffer.
    [[nodiscard]] static std::optional<QByteArray> take(const QCborValue& value);

    /// How many buffers wait in the table (for tests).
    [[nodiscard]] static qsizetype waiting();

private:
    void release();

    quint64 m_id = 0; ///< 0: the bytes travel in the call
    QByteArray m_inline;
};

} // namespace runtime
