#pragma once

#include <QByteArray>
#include <QObject>

namespace http {

/// The body of an answer that is written over time (an event stream). The handler returns the
/// answer with its stream at once; the connection then sends the head (no "content-length"; the
/// body ends when the connection closes) and every piece written, as it comes, until the stream
/// ends or the connection goes. Lives on the server's thread.
class ResponseStream : public QObject {
    Q_OBJECT
public:
    explicit ResponseStream(QObject* parent = nullptr);

    /// Queues bytes for the peer. Ignored once the stream has ended or closed.
    void write(const QByteArray& bytes);
    /// Ends the body: the connection closes once what was written is out.
    void end();
    /// False once the stream has ended or the connection closed.
    [[nodiscard]] bool isOpen() const { return !m_ended && !m_closed; }

    /// For the connection: takes what was written and not yet handed over.
    QByteArray takePending();
    [[nodiscard]] bool hasEnded() const { return m_ended; }
    /// For the connection: the peer is gone or the server stops; emits closed() once.
    void markClosed();

Q_SIGNALS:
    /// Bytes were written (takePending() gives them).
    void written();
    /// end() was called.
    void ended();
    /// The connection is gone: nothing more will reach the peer; the writer should stop.
    void closed();

private:
    QByteArray m_pending;
    bool m_ended = false;
    bool m_closed = false;
};

} // namespace http
