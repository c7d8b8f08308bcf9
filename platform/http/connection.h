#pragma once

#include "handler.h"
#include "server.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace http {

/// One accepted TCP connection (internal to the server). Reads bytes into Boost.Beast's request
/// parser, answers requests one at a time in arrival order, and closes on timeouts, on
/// "Connection: close" and after its own error answers.
class HTTP_EXPORT Connection : public QObject {
    Q_OBJECT
public:
    Connection(QTcpSocket* socket, const Server* server, QObject* parent);
    ~Connection() override;

    /// Closes now when idle, otherwise right after the answer in flight.
    void closeWhenIdle();

private:
    struct Parser;

    void readInput();
    [[nodiscard]] bool checkHeader();
    void dispatch();
    void finish(Response response, bool head, bool keepAlive);
    void refuse(Response response);
    void closeAfterAnswer();
    void lingerWhenSent();
    void onDisconnected();

    QTcpSocket* m_socket;
    Handler m_handler;
    ServerOptions m_options;
    std::unique_ptr<Parser> m_parser;
    QByteArray m_buffer;
    QTimer m_idleTimer;
    QTimer m_headerTimer;
    QTimer m_lingerTimer;
    bool m_busy = false;     // a handler is running
    bool m_closing = false;  // no further requests are read
    bool m_draining = false; // answered with an error; input is read and dropped until the peer closes
};

/// The answer in wire form. `head`: the body is left out, "content-length" stays as the handler
/// set it (else the body's length).
HTTP_EXPORT QByteArray serializeResponse(const Response& response, bool head, bool close, const QByteArray& poweredBy);

/// The request target is one of: origin form ("/path?query"), absolute form with an http(s) URL,
/// or "*"; and it reads as a URI.
HTTP_EXPORT bool isValidTarget(const QByteArray& target);

/// "ERROR - <local time>" and the lines that follow, to the standard error stream.
HTTP_EXPORT void logFrameworkError(const QByteArray& context, const QString& message);

} // namespace http
