#include "connection.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpSocket>
#include <QUrl>

#include <QCoroTask>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <optional>

namespace http {

namespace beast_http = boost::beast::http;

struct Connection::Parser {
    beast_http::request_parser<beast_http::string_body> parser;
    bool headerChecked = false;
};

namespace {

// Time for a refused client to read our error answer before the socket is dropped.
constexpr std::chrono::milliseconds kLingerTime{2000};
// Bytes the socket buffers while a request is being handled; beyond that TCP pushes back.
constexpr qint64 kReadBufferBytes = 256 * 1024;

QCoro::Task<Response> serve(Handler handler, Request request) {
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
    if (reason.empty() || reason.front() == '<') {
        return "Unknown";
    }
    return {reason.data(), static_cast<qsizetype>(reason.size())};
}

QByteArray httpDate() {
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// A "%" that does not start an escape is taken as a literal percent sign: the query decoding
// keeps such a "%", so the request must get that far.
QByteArray escapeStrayPercents(const QByteArray& target) {
    QByteArray escaped;
    escaped.reserve(target.size());
    for (qsizetype i = 0; i < target.size(); ++i) {
        const bool valid = i + 2 < target.size() && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(target[i + 2]));
        escaped.append(target[i] == '%' && !valid ? QByteArray("%25") : QByteArray(1, target[i]));
    }
    return escaped;
}

} // namespace

bool isValidTarget(const QByteArray& target) {
    if (target == "*") {
        return true;
    }
    const QByteArray escaped = escapeStrayPercents(target);
    if (target.startsWith('/')) {
        return QUrl(QStringLiteral("http://localhost") + QString::fromUtf8(escaped), QUrl::TolerantMode).isValid();
    }
    const QUrl url(QString::fromUtf8(escaped), QUrl::TolerantMode);
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

void logFrameworkError(const QByteArray& context, const QString& message) {
    QByteArray text = "ERROR - " +
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toUtf8();
    if (!context.isEmpty()) {
        text += ' ' + context;
    }
    text += '\n' + message.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

QByteArray serializeResponse(const Response& response, bool head, bool close, const QByteArray& poweredBy) {
    QByteArray out;
    out.reserve(256 + (head ? 0 : response.body.size()));
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0 || name.compare("date", Qt::CaseInsensitive) == 0 ||
            (close && name.compare("connection", Qt::CaseInsensitive) == 0)) {
            continue;
        }
        out += name + ": " + value + "\r\n";
    }
    const QByteArray length = head ? response.header("content-length").value_or(QByteArray::number(response.body.size()))
                                   : QByteArray::number(response.body.size());
    out += "content-length: " + length + "\r\n";
    out += "Date: " + httpDate() + "\r\n";
    if (!response.header("x-powered-by")) {
        out += "X-Powered-By: " + poweredBy + "\r\n";
    }
    if (close) {
        out += "connection: close\r\n";
    }
    out += "\r\n";
    if (!head) {
        out += response.body;
    }
    return out;
}

Connection::Connection(QTcpSocket* socket, const Server* server, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(server->handler())
    , m_options(server->options()) {
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    // Answers are written whole; pipelined ones must not wait for the peer's delayed ACK.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(m_options.idleTimeout);
    m_headerTimer.setSingleShot(true);
    m_headerTimer.setInterval(m_options.headerTimeout);
    m_lingerTimer.setSingleShot(true);
    m_lingerTimer.setInterval(kLingerTime);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { closeWhenIdle(); });
    connect(&m_headerTimer, &QTimer::timeout, this, [this] { closeWhenIdle(); });
    connect(&m_lingerTimer, &QTimer::timeout, m_socket, &QTcpSocket::abort);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::readInput);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::lingerWhenSent);
    m_idleTimer.start();
    if (m_socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &Connection::readInput, Qt::QueuedConnection);
    }
}

Connection::~Connection() = default;

void Connection::closeWhenIdle() {
    m_closing = true;
    if (!m_busy && !m_draining) {
        m_idleTimer.stop();
        m_headerTimer.stop();
        m_socket->disconnectFromHost();
    }
}

void Connection::onDisconnected() {
    m_idleTimer.stop();
    m_headerTimer.stop();
    m_lingerTimer.stop();
    m_closing = true;
    if (!m_busy) {
        deleteLater();
    }
    // A busy connection is deleted when its handler finishes: the handler runs to its end either way.
}

void Connection::readInput() {
    if (m_draining) {
        m_socket->readAll();
        return;
    }
    if (m_busy || m_closing) {
        return; // the bytes wait in the socket until the answer in flight is out
    }
    m_buffer.append(m_socket->readAll());
    while (!m_buffer.isEmpty()) {
        if (!m_parser) {
            m_parser = std::make_unique<Parser>();
            m_parser->parser.eager(true);
            m_parser->parser.header_limit(m_options.maxHeaderBytes);
            m_parser->parser.body_limit(static_cast<std::uint64_t>(m_options.maxBodyBytes));
            m_headerTimer.start();
        }
        boost::system::error_code error;
        const std::size_t used =
            m_parser->parser.put(boost::asio::buffer(m_buffer.constData(), static_cast<std::size_t>(m_buffer.size())), error);
        m_buffer.remove(0, static_cast<qsizetype>(used));
        if (error == beast_http::error::need_more) {
            break;
        }
        if (error == beast_http::error::header_limit) {
            refuse(Response::text(431, "Request Header Fields Too Large"));
            return;
        }
        if (error == beast_http::error::body_limit) {
            refuse(m_options.bodyTooLarge ? m_options.bodyTooLarge() : Response::text(413, "Request body too large"));
            return;
        }
        if (error) {
            logFrameworkError({}, QStringLiteral("Error parsing request.\n") + QString::fromStdString(error.message()));
            refuse(Response::text(400, "Bad Request"));
            return;
        }
        if (m_parser->parser.is_header_done() && !m_parser->headerChecked && !checkHeader()) {
            return;
        }
        if (m_parser->parser.is_done()) {
            dispatch();
            return;
        }
        if (used == 0) {
            break;
        }
    }
    m_idleTimer.start(); // idle counts from the last byte received
}

bool Connection::checkHeader() {
    m_parser->headerChecked = true;
    m_headerTimer.stop();
    const auto& message = m_parser->parser.get();
    const auto target = message.target();
    if (!isValidTarget(QByteArray(target.data(), static_cast<qsizetype>(target.size())))) {
        logFrameworkError({}, QStringLiteral("Error parsing request.\ninvalid request target"));
        refuse(Response::text(400, "Bad Request"));
        return false;
    }
    const auto expect = message.find(beast_http::field::expect);
    if (expect != message.end() && !m_parser->parser.is_done() && message.version() >= 11 &&
        QByteArray(expect->value().data(), static_cast<qsizetype>(expect->value().size()))
                .compare("100-continue", Qt::CaseInsensitive) == 0) {
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return true;
}

void Connection::dispatch() {
    auto message = m_parser->parser.release();
    m_parser.reset();
    m_headerTimer.stop();
    m_idleTimer.stop();

    Request::HeaderList headers;
    for (const auto& field : message) {
        headers.append({QByteArray(field.name_string().data(), static_cast<qsizetype>(field.name_string().size())),
                        QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size()))});
    }
    const auto method = message.method_string();
    const auto target = message.target();
    Request request(QByteArray(method.data(), static_cast<qsizetype>(method.size())),
                    QByteArray(target.data(), static_cast<qsizetype>(target.size())), std::move(headers),
                    QByteArray(message.body().data(), static_cast<qsizetype>(message.body().size())));
    const bool head = request.method().compare("HEAD", Qt::CaseInsensitive) == 0;
    const bool keepAlive = message.keep_alive();

    m_busy = true;
    QCoro::connect(serve(m_handler, std::move(request)), this,
                   [this, head, keepAlive](Response response) { finish(std::move(response), head, keepAlive); });
}

void Connection::finish(Response response, bool head, bool keepAlive) {
    m_busy = false;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        deleteLater();
        return;
    }
    const bool close = !keepAlive || m_closing;
    m_socket->write(serializeResponse(response, head, close, m_options.poweredBy));
    if (close) {
        closeAfterAnswer();
        return;
    }
    m_idleTimer.start();
    // Queued: the next pipelined request starts from the event loop, not inside this answer.
    QMetaObject::invokeMethod(this, &Connection::readInput, Qt::QueuedConnection);
}

void Connection::refuse(Response response) {
    m_parser.reset();
    m_buffer.clear();
    m_headerTimer.stop();
    m_idleTimer.stop();
    m_closing = true;
    m_draining = true;
    m_socket->write(serializeResponse(response, false, true, m_options.poweredBy));
    m_socket->flush();
    m_socket->readAll();
    lingerWhenSent();
}

void Connection::lingerWhenSent() {
    // After an error answer: once it is out, stop sending and let the peer finish, so that it
    // reads the answer instead of a reset caused by its own unread upload.
    if (m_draining && m_socket->bytesToWrite() == 0 && !m_lingerTimer.isActive()) {
        ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
        m_lingerTimer.start();
    }
}

void Connection::closeAfterAnswer() {
    m_closing = true;
    m_idleTimer.stop();
    m_socket->disconnectFromHost(); // sends what is still buffered first
}

} // namespace http
