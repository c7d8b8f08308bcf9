/*
 * Lets large byte buffers pass through a CBOR value without being copied into it. Buffers of at
 * least kMinimumBytes wait in a process-wide table and the value carries only a tagged number;
 * smaller ones are carried inline. The HandedBuffer must live until the receiver calls take(),
 * because its destructor removes a buffer nobody has taken.
 */
#include "handed_buffer.h"

#include <QHash>
#include <QMutex>

#include <atomic>
#include <utility>

namespace runtime {

namespace {

struct Table {
    QMutex mutex;
    QHash<quint64, QByteArray> buffers;
    std::atomic<quint64> lastId{0};
};

Table& table() {
    static Table instance;
    return instance;
}

} // namespace

HandedBuffer::HandedBuffer(QByteArray bytes) {
    if (bytes.size() < kMinimumBytes) {
        m_inline = std::move(bytes);
        return;
    }
    Table& shared = table();
    // Numbers are never reused, so a stale reference cannot name a later buffer.
    m_id = ++shared.lastId;
    const QMutexLocker lock(&shared.mutex);
    shared.buffers.insert(m_id, std::move(bytes));
}

HandedBuffer::~HandedBuffer() {
    release();
}

// The source is left with number 0, so its destructor cannot remove the buffer that now belongs to
// this object.
HandedBuffer::HandedBuffer(HandedBuffer&& other) noexcept
    : m_id(std::exchange(other.m_id, 0))
    , m_inline(std::exchange(other.m_inline, {})) {}

HandedBuffer& HandedBuffer::operator=(HandedBuffer&& other) noexcept {
    if (this != &other) {
        release();
        m_id = std::exchange(other.m_id, 0);
        m_inline = std::exchange(other.m_inline, {});
    }
    return *this;
}

void HandedBuffer::release() {
    if (m_id == 0) {
        return;
    }
    QByteArray dropped; // freed outside the lock
    {
        Table& shared = table();
        const QMutexLocker lock(&shared.mutex);
        // Gives an empty array if the receiver already took the buffer, so releasing afterwards
        // does no harm.
        dropped = shared.buffers.take(m_id);
    }
    m_id = 0;
}

QCborValue HandedBuffer::value() const {
    if (m_id == 0) {
        return QCborValue(m_inline);
    }
    return QCborValue(QCborTag(kReferenceTag), QCborValue(qint64(m_id)));
}

std::optional<QByteArray> HandedBuffer::take(const QCborValue& value) {
    if (value.isByteArray()) {
        return value.toByteArray();
    }
    // A value of another shape is refused before the table is touched.
    if (!value.isTag() || value.tag() != QCborTag(kReferenceTag) || !value.taggedValue().isInteger()) {
        return std::nullopt;
    }
    const quint64 id = quint64(value.taggedValue().toInteger());
    Table& shared = table();
    const QMutexLocker lock(&shared.mutex);
    const auto it = shared.buffers.find(id);
    if (it == shared.buffers.end()) {
        return std::nullopt;
    }
    QByteArray bytes = std::move(*it);
    // A reference works once: a second take() with the same number finds nothing and returns no
    // value.
    shared.buffers.erase(it);
    return bytes;
}

qsizetype HandedBuffer::waiting() {
    Table& shared = table();
    const QMutexLocker lock(&shared.mutex);
    return shared.buffers.size();
}

} // namespace runtime
