#pragma once

#include "handler.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QTcpSocket;

namespace http {

class SharedListener;
class Connection;
class ErrorLogThrottle;

/// Limits and fixed answers of a server.
struct ServerOptions {
    qint64 maxBodyBytes = qint64{64} * 1024 * 1024; ///< larger bodies get bodyTooLarge() (413)
    quint32 maxHeaderBytes = 64 * 1024;             ///< larger request heads get 431
    std::chrono::milliseconds idleTimeout{60000};   ///< no bytes between or inside requests
    std::chrono::milliseconds headerTimeout{30000}; ///< from a request's first byte to the end of its headers
    /// From the end of the head check to the last byte of the body, plus one second for every
    /// minBytesPerSecond bytes of body received: a large upload on a slow line passes, a trickle
    /// does not. Past it the request gets 408 and the connection closes.
    std::chrono::milliseconds requestTimeout{60000};
    qint64 minBytesPerSecond = 16 * 1024;
    /// Connections of the process beyond which a new one is closed at once, unread; the open
    /// ones are served as before.
    int maxConnections = 1024;
    QByteArray poweredBy = "Tolvane"; ///< "X-Powered-By", unless the answer has its own
    /// The answer to a body over the cap; by default a plain-text 413.
    std::function<Response()> bodyTooLarge;
    /// Runs on the head of every request (body still empty) as soon as it has arrived, before any
    /// of the body is read. An answer with status 100 lets the body come ("100 Continue" is sent
    /// to a client that waits for it), and the full request then reads headChecked(); any other
    /// answer is sent at once and the connection closed. Empty: every head passes.
    Handler headCheck;
};

/// An HTTP/1.1 server on Qt's event loop: keep-alive, pipelined requests answered in order,
/// chunked request bodies, a deadline on every wait for the client (head, body, idle, unread
/// answer) and a cap on open connections. Every request goes to one handler (the pipeline). Every answer gets
/// "content-length", "Date" and "X-Powered-By". A request that cannot be parsed gets 400
/// "Bad Request", a handler that throws gets 500 "Internal Server Error"; both are logged to the
/// standard error stream (requests that cannot be parsed at most five a second, then counted).
///
/// Listeners are shared inside the process: a second server listening on the same address and port
/// joins the open listener (connections are dealt out in turn) instead of failing; a port held by
/// another process makes listen() fail. All servers of one process must live on one thread.
class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(Handler handler, ServerOptions options = {}, QObject* parent = nullptr);
    ~Server() override;

    /// Opens or joins the listener. False on failure; error() and errorString() then say why.
    bool listen(const QHostAddress& address, quint16 port);
    /// Listens on every address of `addresses` at one port (port 0: the one the system gives the
    /// first address). An address this machine does not have (say ::1 where IPv6 is off) is
    /// skipped and named in skipped(); any other failure closes them all and returns false.
    bool listen(const QList<QHostAddress>& addresses, quint16 port);
    /// The addresses the last listen() left out, each with the reason.
    [[nodiscard]] const QStringList& skipped() const { return m_skipped; }
    /// Stops accepting. Idle connections close now, busy ones after their current answer.
    void stop();
    /// stop(), then deletes itself once its last connection has closed.
    void retire();
    /// stop() on every server of the process: no new connection is accepted and no new request
    /// read; the requests under way are still answered.
    static void stopAll();
    /// Connections of the process still open (answers under way included).
    static int openConnections();

    [[nodiscard]] bool isListening() const;
    /// The port listened on (the real one when 0 was asked for); 0 when not listening.
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QAbstractSocket::SocketError error() const { return m_error; }
    [[nodiscard]] QString errorString() const { return m_errorString; }

    [[nodiscard]] const Handler& handler() const { return m_handler; }
    [[nodiscard]] const ServerOptions& options() const { return m_options; }

private:
    friend class SharedListener;
    friend class Connection;
    void accept(QTcpSocket* socket);
    void deleteWhenRetiredAndIdle();

    Handler m_handler;
    ServerOptions m_options;
    QList<QPointer<SharedListener>> m_listeners;
    QStringList m_skipped;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorString;
    int m_connections = 0;
    bool m_retired = false;
    std::shared_ptr<ErrorLogThrottle> m_parseErrors;
};

} // namespace http
