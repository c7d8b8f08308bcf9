/*
 * Buffers written bytes until the connection takes them, with signals announcing new bytes, the
 * end and the close.
 */
#include "response_stream.h"

#include <utility>

namespace http {

ResponseStream::ResponseStream(QObject* parent)
    : QObject(parent) {}

void ResponseStream::write(const QByteArray& bytes) {
    if (!isOpen() || bytes.isEmpty()) {
        return;
    }
    m_pending.append(bytes);
    // Emitted after the append, so a directly connected slot already finds the bytes.
    Q_EMIT written();
}

void ResponseStream::end() {
    if (!isOpen()) {
        return;
    }
    m_ended = true;
    Q_EMIT ended();
}

QByteArray ResponseStream::takePending() {
    return std::exchange(m_pending, {});
}

void ResponseStream::markClosed() {
    if (m_closed) {
        return;
    }
    // Set before the signal, so a slot calling back in cannot emit closed() again.
    m_closed = true;
    m_pending.clear();
    Q_EMIT closed();
}

} // namespace http
