#pragma once

// A web server on loopback that plays the behaviours a download meets: an image, a 404, a 201,
// redirects (one to itself), a stalled body, bodies over a size cap and one that never ends. Used by the unit
// and end-to-end tests.

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace testing {

/// An image server on loopback. Each path plays one behaviour of a web server.
class ImageServer : public QObject {
public:
    ImageServer() {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
    }
    [[nodiscard]] QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    QByteArray image = QByteArrayLiteral("\x89PNG\r\n\x1a\nimage bytes");

private:
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) {
            return;
        }
        const QByteArray path = buffer.split(' ').value(1);
        buffer.clear();
        auto answer = [socket](const QByteArray& head, const QByteArray& body = {}) {
            socket->write(head + "\r\n\r\n" + body);
        };
        if (path == "/" || path.startsWith("/img/")) {
            answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                       QByteArray::number(image.size()),
                   image);
        } else if (path == "/missing") {
            answer("HTTP/1.1 404 Not Found\r\nContent-Length: 9", "not found");
        } else if (path == "/created") {
            answer("HTTP/1.1 201 Created\r\nContent-Length: " + QByteArray::number(image.size()), image);
        } else if (path.startsWith("/redirect?to=")) {
            answer("HTTP/1.1 302 Found\r\nContent-Length: 5\r\nLocation: " +
                       QByteArray::fromPercentEncoding(path.mid(13)),
                   "moved");
        } else if (path == "/loop") {
            answer("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /loop");
        } else if (path == "/slow") {
            answer("HTTP/1.1 200 OK\r\nContent-Length: 100", "x"); // the rest never comes
        } else if (path == "/big-declared") {
            answer("HTTP/1.1 200 OK\r\nContent-Length: 5000", QByteArray(100, 'x'));
        } else if (path == "/big-streamed") {
            answer("HTTP/1.1 200 OK\r\nConnection: close", QByteArray(5000, 'x'));
            socket->disconnectFromHost();
        } else if (path == "/endless") {
            // A chunked body that never ends: more chunks whenever the last ones have left.
            answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked");
            const auto more = [socket] {
                static const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
                while (socket->state() == QAbstractSocket::ConnectedState &&
                       socket->bytesToWrite() < 4 * chunk.size()) {
                    socket->write(chunk);
                }
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
        } else {
            answer("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0");
        }
    }
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace testing
