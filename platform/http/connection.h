#pragma once

#include "handler.h"
#include "request_reader.h"
#include "response_stream.h"
#include "server.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;
class QTcpSocket;

namespace http {

/// Writes one kind of framework error (a request that cannot be parsed) at most `perSecond`
/// times a second; the rest are counted, and their number written once that second is over, so
/// a flood of bad requests cannot fill the log. Lives on the server's thread.
class ErrorLogThrottle {
public:
    explicit ErrorLogThrottle(int perSecond = 5);
    ErrorLogThrottle(const ErrorLogThrottle&) = delete;
    ErrorLogThrottle& operator=(const ErrorLogThrottle&) = delete;

    /// logFrameworkError({}, message) now, or counted when this second's lines are written.
    void log(const QString& message);

private:
    void writeCount();

    int m_perSecond;
    int m_written = 0;
    qint64 m_dropped = 0;
    QElapsedTimer m_second;
    QTimer m_countTimer;
};

/// One accepted TCP connection (internal to the server). Reads bytes into the request reader,
/// checks each request's head before its body is read, answers requests one at a time in arrival
/// order, and closes on timeouts, on "Connection: close" and after its own error answers.
///
/// Answers are written through a descriptor of its own for the same socket, not through the
/// QTcpSocket: Qt closes a socket as soon as the peer ends its sending side, but a half-close ends
/// only the reading; the answers to what was received before it are still due.
class Connection : public QObject {
    Q_OBJECT
public:
    Connection(QTcpSocket* socket, const Server* server, QObject* parent);
    ~Connection() override;

    /// Starts no new request: closes now when idle, otherwise right after the request under way
    /// (one whose bytes have begun to arrive) has been answered.
    void closeWhenIdle();

    /// Connections of this process not yet closed.
    static int openCount();

private:
    void readInput();
    void processInput();
    void checkHead();
    void acceptHead();
    void armBodyDeadline();
    void onBodyDeadline();
    void dispatch();
    void finish(Response response, bool head, bool keepAlive);
    void startStream(std::shared_ptr<ResponseStream> stream, const QByteArray& head);
    void releaseStream();
    void refuse(Response response);
    void send(const QByteArray& bytes);
    void flushOutput();
    void closeGracefully();
    void closeNow();
    void onTimeout();
    void onDisconnected();

    QTcpSocket* m_socket;
    int m_fd = -1; // our own descriptor of the socket, for writing
    QSocketNotifier* m_writeNotifier = nullptr;
    Handler m_handler;
    ServerOptions m_options;
    std::shared_ptr<ErrorLogThrottle> m_parseErrors; // shared by the server's connections
    RequestReader m_reader;
    QByteArray m_buffer;
    QByteArray m_output;
    qsizetype m_outputSent = 0;
    QTimer m_idleTimer;
    QTimer m_headerTimer;
    QTimer m_lingerTimer;
    QTimer m_bodyTimer;        // the body's deadline (ServerOptions::requestTimeout and minBytesPerSecond)
    QTimer m_writeTimer;       // an answer the peer does not read
    QElapsedTimer m_bodyClock; // since the head was accepted; invalid while no body is being read
    qint64 m_bodyBytes = 0;
    bool m_busy = false;        // a handler or the head check is running
    bool m_closing = false;     // no further requests are started
    bool m_draining = false;    // the last answer is written; input is read and dropped until the peer closes
    bool m_peerDone = false;    // the peer ended its sending side (or vanished): nothing more to read
    bool m_closed = false;      // both descriptors are closed
    bool m_headChecked = false; // the request being read passed the head check
    // The body being written over time; the last answer of this connection. Whole-request and
    // idle deadlines end when its head is sent: a stream lasts as long as both sides want.
    std::shared_ptr<ResponseStream> m_stream;
};

/// The answer in wire form. `head`: the body is left out, "content-length" stays as the handler
/// set it (else the body's length). An answer with a stream gets no "content-length" and no body
/// here (its body follows as it is written, until the connection closes).
QByteArray serializeResponse(const Response& response, bool head, bool close, const QByteArray& poweredBy);

/// "ERROR - <local time>" and the lines that follow, to the standard error stream.
void logFrameworkError(const QByteArray& context, const QString& message);

} // namespace http
