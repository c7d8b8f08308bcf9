/*
 * Drives one accepted HTTP/1.1 connection from its first byte to its deletion. Input gathers in
 * m_buffer and processInput() feeds it to m_reader; a finished head goes through checkHead() or
 * straight to acceptHead(), and a finished request through dispatch() to the handler and back
 * through finish(). m_busy admits one coroutine at a time, so pipelined requests wait their turn.
 * Output goes through send() and flushOutput(), which resumes when the socket is writable again.
 * closeGracefully() sends what is left and then lingers, while closeNow() drops everything,
 * leaving deletion to the running coroutine if there is one.
 */
#include "connection.h"

#include <QDateTime>
#include <QLocale>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <QCoroTask>

#include <boost/beast/http/status.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace http {

namespace beast_http = boost::beast::http;

namespace {

// Time for a client to read our last answer (and to stop sending) before the socket is dropped.
constexpr std::chrono::milliseconds kLingerTime{2000};
// Bytes the socket buffers while a request is being handled; beyond that TCP pushes back.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// Unsent stream bytes beyond which the reader counts as gone: one that stopped reading must not
// make the agent hold its events forever.
constexpr qsizetype kMaxStreamBacklog = 4 * 1024 * 1024;

// Raised in the constructor and lowered in the destructor, so a connection closed while its
// handler runs counts until that handler has returned.
int g_openConnections = 0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): one thread

// Turns whatever the handler throws into a logged 500, so the continuations in checkHead() and
// dispatch() get a Response either way. Handler and request are taken by value because the
// coroutine frame must own them across suspensions.
QCoro::Task<Response> serve(Handler handler, Request request) {
    // Taken before the request is moved into the handler; the log line needs it afterwards.
    const QByteArray context = request.method() + ' ' + request.target();
    QString failure;
    try {
        co_return co_await handler(std::move(request));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    logFrameworkError(context, QStringLiteral("Error thrown by handler.\n") + failure);
    co_return Response::text(500, "Internal Server Error");
}

QByteArray reasonPhrase(int status) {
    const auto reason = beast_http::obsolete_reason(beast_http::int_to_status(static_cast<unsigned>(status)));
    // Beast answers a code it does not know with a text in angle brackets, which must not reach
    // the status line: 299 gives "Unknown".
    if (reason.empty() || reason.front() == '<') {
        return "Unknown";
    }
    return {reason.data(), static_cast<qsizetype>(reason.size())};
}

QByteArray httpDate() {
    // The C locale keeps day and month names English whatever the system language; GMT is quoted
    // as literal text, so the time itself must be UTC.
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

} // namespace

void logFrameworkError(const QByteArray& context, const QString& message) {
    QByteArray text =
        "ERROR - " +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toUtf8();
    if (!context.isEmpty()) {
        text += ' ' + context;
    }
    text += '\n' + message.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

ErrorLogThrottle::ErrorLogThrottle(int perSecond)
    : m_perSecond(perSecond) {
    m_countTimer.setSingleShot(true);
    // The lambda has no context object; that works because the timer is a member and cannot fire
    // after the throttle is gone.
    QObject::connect(&m_countTimer, &QTimer::timeout, [this] { writeCount(); });
}

// The second starts with a message, not on a clock tick. With a limit of 5 and 8 messages within
// it, 5 are written at once and the count line later reports 3.
void ErrorLogThrottle::log(const QString& message) {
    if (!m_second.isValid() || m_second.elapsed() >= 1000) {
        writeCount();
        m_second.start();
        m_written = 0;
    }
    if (m_written < m_perSecond) {
        ++m_written;
        logFrameworkError({}, message);
        return;
    }
    // Only the first dropped message starts the timer, for the rest of the second: 300 ms in, it
    // runs 700 ms. The lower bound of 1 covers a second that ran out since the check above.
    if (m_dropped++ == 0) {
        m_countTimer.start(int(std::max<qint64>(1, 1000 - m_second.elapsed())));
    }
}

void ErrorLogThrottle::writeCount() {
    // Reached from the timer and from log(), whichever comes first; stopping the timer and zeroing
    // the count keeps a batch from being reported twice.
    m_countTimer.stop();
    if (m_dropped > 0) {
        logFrameworkError({},
                          QStringLiteral("%1 more requests could not be parsed in that second (not logged "
                                         "one by one)")
                              .arg(m_dropped));
        m_dropped = 0;
    }
}

QByteArray serializeResponse(const Response& response, bool head, bool close, const QByteArray& poweredBy) {
    QByteArray out;
    out.reserve(256 + (head ? 0 : response.body.size()));
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        // These are written below by this function, so the handler's copies would appear twice.
        // The handler's "connection" header passes through when the connection stays open.
        if (name.compare("content-length", Qt::CaseInsensitive) == 0 ||
            name.compare("date", Qt::CaseInsensitive) == 0 ||
            (close && name.compare("connection", Qt::CaseInsensitive) == 0)) {
            continue;
        }
        out += name + ": " + value + "\r\n";
    }
    // For HEAD the handler may state the length of a body it did not build: a header of 1234 with
    // an empty body stays 1234. Otherwise the real body size wins, since a wrong length would
    // break the framing of the next answer.
    const QByteArray length = head ? response.header("content-length").value_or(QByteArray::number(response.body.size()))
                                   : QByteArray::number(response.body.size());
    if (!response.stream) {
        out += "content-length: " + length + "\r\n";
    }
    out += "Date: " + httpDate() + "\r\n";
    if (!response.header("x-powered-by")) {
        out += "X-Powered-By: " + poweredBy + "\r\n";
    }
    if (close) {
        out += "connection: close\r\n";
    }
    out += "\r\n";
    if (!head && !response.stream) {
        out += response.body;
    }
    return out;
}

Connection::Connection(QTcpSocket* socket, const Server* server, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(server->handler())
    , m_options(server->options())
    , m_parseErrors(server->m_parseErrors)
    , m_reader(m_options.maxBodyBytes, m_options.maxHeaderBytes) {
    ++g_openConnections;
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    // Answers are written whole; pipelined ones must not wait for the peer's delayed ACK.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The duplicate stays usable after Qt closes its own descriptor, and close-on-exec keeps a
    // program started by this process from inheriting it and holding the connection open.
    m_fd = ::fcntl(static_cast<int>(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_fd >= 0) {
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        // Enabled only while output is stuck; a socket is writable most of the time and would
        // otherwise wake the event loop without end.
        m_writeNotifier->setEnabled(false);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &Connection::flushOutput);
    }
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(m_options.idleTimeout);
    m_headerTimer.setSingleShot(true);
    m_headerTimer.setInterval(m_options.headerTimeout);
    m_lingerTimer.setSingleShot(true);
    m_lingerTimer.setInterval(kLingerTime);
    // No interval here: armBodyDeadline() computes a new one each time.
    m_bodyTimer.setSingleShot(true);
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(m_options.idleTimeout);
    connect(&m_bodyTimer, &QTimer::timeout, this, &Connection::onBodyDeadline);
    connect(&m_writeTimer, &QTimer::timeout, this, &Connection::closeNow);
    connect(&m_idleTimer, &QTimer::timeout, this, &Connection::onTimeout);
    connect(&m_headerTimer, &QTimer::timeout, this, &Connection::onTimeout);
    connect(&m_lingerTimer, &QTimer::timeout, this, &Connection::closeNow);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::readInput);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    if (m_fd < 0) {
        logFrameworkError({}, QStringLiteral("Cannot take the connection: out of file descriptors."));
        // Queued, so that the caller gets a fully constructed object before it closes.
        QMetaObject::invokeMethod(this, &Connection::closeNow, Qt::QueuedConnection);
        return;
    }
    m_idleTimer.start();
    // Bytes that arrived before readyRead was connected may raise no further signal, so the first
    // read is queued by hand.
    if (m_socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &Connection::readInput, Qt::QueuedConnection);
    }
}

Connection::~Connection() {
    releaseStream();
    // The notifier must stop watching before the descriptor is closed, as the system may hand the
    // same number to another file.
    if (m_writeNotifier != nullptr) {
        m_writeNotifier->setEnabled(false);
    }
    // closeNow() leaves -1 here, so the descriptor is not closed a second time.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    --g_openConnections;
}

int Connection::openCount() {
    return g_openConnections;
}

void Connection::closeWhenIdle() {
    m_closing = true;
    // If a request is being read or answered, m_closing alone does the work: finish() sees it and
    // closes after the answer.
    if (!m_busy && !m_draining && !m_reader.inProgress()) {
        closeGracefully();
    }
}

// Shared by the idle and header timers. It closes without an answer, unlike onBodyDeadline(),
// which sends a 408.
void Connection::onTimeout() {
    if (!m_busy && !m_draining) {
        closeGracefully();
    }
}

// Qt reports a mere half-close by the peer in the same way as a full one, so this ends the reading
// but not yet the writing.
void Connection::onDisconnected() {
    if (m_closed) {
        return;
    }
    if (m_stream) {
        closeNow(); // nobody reads the stream any more
        return;
    }
    m_peerDone = true;
    m_idleTimer.stop();
    m_headerTimer.stop();
    if (m_draining) {
        // With output still unsent, flushOutput() closes later, when the rest is out and it finds
        // m_peerDone set.
        if (m_outputSent >= m_output.size()) {
            closeNow();
        }
        return;
    }
    if (m_busy) {
        return; // the answer in flight is still written; the rest follows in finish()
    }
    // Reading has ended, writing has not: what was received before the end is still answered.
    processInput();
}

void Connection::readInput() {
    if (m_draining || m_closed || m_stream) {
        // Input is still read, only to be thrown away: closing a socket with unread data makes TCP
        // send a reset, which can cost the peer the end of the answer.
        m_socket->readAll();
        return;
    }
    if (m_busy) {
        return; // the bytes wait in the socket until the answer in flight is out
    }
    processInput();
}

void Connection::processInput() {
    if (m_closed) {
        return;
    }
    m_buffer.append(m_socket->readAll());
    // Each round feeds the reader, which takes what it needs from m_buffer and leaves the rest,
    // such as a pipelined request. The loop ends when more bytes are needed or when a check, a
    // handler or a refusal takes over.
    while (true) {
        if (!m_reader.inProgress()) {
            if (m_closing) {
                closeGracefully(); // a request that begins after the stop is not read
                return;
            }
            if (m_buffer.isEmpty()) {
                break;
            }
            m_headChecked = false;
            // Started only when no request is in progress, so a client that trickles its header
            // does not extend the limit with each byte.
            m_headerTimer.start();
        }
        const qsizetype before = m_buffer.size();
        const RequestReader::State state = m_reader.feed(m_buffer);
        // The clock is valid only from acceptHead() to dispatch(), so header bytes are not
        // counted. If the buffer shrinks from 5000 to 1000 bytes, 4000 are added.
        if (m_bodyClock.isValid()) {
            m_bodyBytes += before - m_buffer.size();
        }
        if (state == RequestReader::State::NeedMore) {
            break;
        }
        if (state == RequestReader::State::Failed) {
            // 413 and 431 are answered without a log line; 501 and the rest are logged through the
            // throttle that the server's connections share.
            const int status = m_reader.failureStatus();
            if (status == 413) {
                refuse(m_options.bodyTooLarge ? m_options.bodyTooLarge()
                                              : Response::text(413, "Request body too large"));
            } else if (status == 431) {
                refuse(Response::text(431, "Request Header Fields Too Large"));
            } else if (status == 501) {
                m_parseErrors->log(QStringLiteral("Error parsing request.\n") + m_reader.failureReason());
                refuse(Response::text(501, "Not Implemented"));
            } else {
                m_parseErrors->log(QStringLiteral("Error parsing request.\n") + m_reader.failureReason());
                refuse(Response::text(400, "Bad Request"));
            }
            return;
        }
        if (state == RequestReader::State::HeaderDone) {
            m_headerTimer.stop();
            // The check may suspend, so the loop is left here and the continuation in checkHead()
            // calls processInput() again. Without a check the loop simply goes on to the body.
            if (m_options.headCheck) {
                checkHead();
                return;
            }
            acceptHead();
            continue;
        }
        dispatch();
        return;
    }
    if (m_peerDone) {
        closeGracefully(); // nothing more will come; a request cut short gets no answer
        return;
    }
    // Renewed after each arrival, because the bytes just counted have lengthened the time allowed.
    if (m_bodyClock.isValid()) {
        armBodyDeadline();
    }
    m_idleTimer.start(); // idle counts from the last byte received
}

void Connection::checkHead() {
    // Checked before any of the body is read: a caller without a valid key cannot hold the
    // connection with a slow upload, and a client that waits for "100 Continue" sends nothing large.
    m_busy = true;
    m_idleTimer.stop();
    QCoro::connect(serve(m_options.headCheck, m_reader.head()), this, [this](Response response) {
        m_busy = false;
        // closeNow() does not delete a busy connection, so the continuation has to do it.
        if (m_closed) {
            deleteLater();
            return;
        }
        // Status 100 is the check's way of saying "go on"; any other response is itself the
        // answer. A check that throws arrives as 500 and therefore refuses the request.
        if (response.status != 100) {
            refuse(std::move(response));
            return;
        }
        m_headChecked = true;
        acceptHead();
        // Body bytes already in m_buffer raise no new readyRead, so reading is resumed by hand.
        processInput();
    });
}

void Connection::acceptHead() {
    // Sent only once the head is accepted, so a refused client gets the final answer instead of an
    // invitation to upload.
    if (m_reader.expectsContinue()) {
        send("HTTP/1.1 100 Continue\r\n\r\n");
    }
    // The body's time starts now, not at the first byte: the head check may have waited for a backend.
    m_bodyClock.start();
    m_bodyBytes = 0;
}

void Connection::armBodyDeadline() {
    // The base time plus the time the received bytes would take at the minimum rate. With, say,
    // 30000 ms and 1000 bytes per second, 5000 bytes allow 35000 ms; 12000 ms after the start, the
    // timer gets 23000. A rate of 0 counts as 1 to avoid dividing by zero, and an overdue deadline
    // becomes 0 and fires from the event loop.
    const qint64 allowedMs = m_options.requestTimeout.count() +
                             m_bodyBytes * 1000 / std::max<qint64>(m_options.minBytesPerSecond, 1);
    m_bodyTimer.start(static_cast<int>(std::clamp<qint64>(allowedMs - m_bodyClock.elapsed(), 0, INT_MAX)));
}

void Connection::onBodyDeadline() {
    // Keeps a late timeout from adding a 408 to an answer that is already under way.
    if (m_busy || m_draining || !m_bodyClock.isValid()) {
        return;
    }
    m_bodyClock.invalidate();
    refuse(Response::text(408, "Request Timeout"));
}

void Connection::dispatch() {
    m_headerTimer.stop();
    m_idleTimer.stop();
    m_bodyTimer.stop();
    m_bodyClock.invalidate();
    Request request = m_reader.take();
    // The flag travels with the request and is cleared at once, so the next one on this connection
    // has to pass its own check.
    request.setHeadChecked(m_headChecked);
    m_headChecked = false;
    // Read now, because the request is moved into the handler below and finish() still needs to
    // know.
    const bool head = request.method().compare("HEAD", Qt::CaseInsensitive) == 0;
    const bool keepAlive = m_reader.keepAlive();

    // Set before the call: QCoro starts a task eagerly, so a handler that never suspends can reach
    // finish() inside it, and setting the flag afterwards would leave the connection busy for
    // good.
    m_busy = true;
    QCoro::connect(serve(m_handler, std::move(request)), this, [this, head, keepAlive](Response response) {
        finish(std::move(response), head, keepAlive);
    });
}

void Connection::finish(Response response, bool head, bool keepAlive) {
    // Cleared before anything is sent: if sending fails, closeNow() must see that no coroutine is
    // left, or it would not schedule the deletion.
    m_busy = false;
    if (m_closed) {
        deleteLater();
        return;
    }
    if (response.stream) {
        // The move leaves response.stream null. A HEAD answer therefore goes out below as an
        // ordinary one with a length, and its stream is told that nobody reads; for other methods
        // the stream is put back first.
        std::shared_ptr<ResponseStream> stream = std::move(response.stream);
        if (head) {
            stream->markClosed();
        } else {
            response.stream = stream; // serialized without a length
            startStream(std::move(stream), serializeResponse(response, false, true, m_options.poweredBy));
            return;
        }
    }
    const bool close = !keepAlive || m_closing;
    send(serializeResponse(response, head, close, m_options.poweredBy));
    if (close) {
        closeGracefully();
        return;
    }
    // Queued: the next pipelined request starts from the event loop, not inside this answer.
    QMetaObject::invokeMethod(this, &Connection::processInput, Qt::QueuedConnection);
}

void Connection::startStream(std::shared_ptr<ResponseStream> stream, const QByteArray& head) {
    m_stream = std::move(stream);
    m_closing = true; // nothing follows a stream on this connection
    m_idleTimer.stop();
    m_headerTimer.stop();
    connect(m_stream.get(), &ResponseStream::written, this, [this] {
        send(m_stream->takePending());
        // Sent bytes stay in m_output until all of it is out, so the backlog is the difference,
        // not the size of the buffer.
        if (m_output.size() - m_outputSent > kMaxStreamBacklog) {
            closeNow();
        }
    });
    connect(m_stream.get(), &ResponseStream::ended, this, &Connection::closeGracefully);
    // Whatever the handler wrote before the signals were connected is collected here, behind the
    // head.
    send(head + m_stream->takePending());
    // m_stream is tested again because a failed send() has already released it. A stream that
    // ended before the connection above was made gives no signal to wait for.
    if (m_stream && m_stream->hasEnded()) {
        closeGracefully();
    }
}

void Connection::releaseStream() {
    if (!m_stream) {
        return;
    }
    // The member is emptied first, so a nested call finds nothing to do, and the local pointer
    // keeps the stream alive. Disconnecting before markClosed() keeps its signals from coming back
    // here.
    const std::shared_ptr<ResponseStream> stream = std::exchange(m_stream, nullptr);
    disconnect(stream.get(), nullptr, this, nullptr);
    stream->markClosed();
}

void Connection::refuse(Response response) {
    // The rest of a refused request must not be parsed as the start of a new one.
    m_buffer.clear();
    m_bodyTimer.stop();
    m_bodyClock.invalidate();
    send(serializeResponse(response, false, true, m_options.poweredBy));
    m_socket->readAll();
    closeGracefully();
}

void Connection::send(const QByteArray& bytes) {
    if (m_closed) {
        return;
    }
    // Appended behind bytes still unsent, which keeps the answers in order when an earlier one is
    // stuck.
    m_output.append(bytes);
    flushOutput();
}

void Connection::flushOutput() {
    while (!m_closed && m_outputSent < m_output.size()) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE that
        // could end the process; MSG_DONTWAIT keeps a full socket buffer from blocking the thread.
        const ssize_t sent =
            ::send(m_fd, m_output.constData() + m_outputSent,
                   static_cast<size_t>(m_output.size() - m_outputSent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_outputSent += sent;
            m_writeTimer.stop(); // progress: the wait for the peer starts over
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier->setEnabled(true);
            // A timer already running is left alone: further writes to a stuck peer must not
            // extend its time, only progress does.
            if (!m_writeTimer.isActive()) {
                m_writeTimer.start(); // a peer that stops reading our answer is dropped
            }
            return;
        }
        closeNow(); // the peer is gone
        return;
    }
    if (m_closed) {
        return;
    }
    m_writeNotifier->setEnabled(false);
    m_writeTimer.stop();
    m_output.clear();
    m_outputSent = 0;
    // Later flushes can come through here again; the running linger timer shows that the sending
    // side is already shut down.
    if (m_draining && !m_lingerTimer.isActive()) {
        // Stop sending and let the peer finish, so that it reads the answer instead of a reset
        // caused by its own unread upload.
        ::shutdown(m_fd, SHUT_WR);
        // The peer's end was already reported and will not be again, so there is nothing to linger
        // for.
        if (m_peerDone) {
            closeNow();
        } else {
            m_lingerTimer.start();
        }
    }
}

void Connection::closeGracefully() {
    releaseStream();
    m_closing = true;
    // Must be set before flushOutput(), which shuts down the sending side only when draining. With
    // nothing left to send, that happens within this call; otherwise the notifier brings it about
    // later.
    m_draining = true;
    m_idleTimer.stop();
    m_headerTimer.stop();
    flushOutput();
}

void Connection::closeNow() {
    if (m_closed) {
        return;
    }
    releaseStream();
    // Set before the abort below, whose disconnected signal runs onDisconnected() at once and must
    // find the connection closed.
    m_closed = true;
    m_closing = true;
    m_draining = true;
    m_idleTimer.stop();
    m_headerTimer.stop();
    m_lingerTimer.stop();
    m_bodyTimer.stop();
    m_writeTimer.stop();
    if (m_writeNotifier != nullptr) {
        m_writeNotifier->setEnabled(false);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_socket->abort();
    if (!m_busy) {
        deleteLater();
    }
    // A busy connection is deleted when its handler finishes: the handler runs to its end either way.
}

} // namespace http
