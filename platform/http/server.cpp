/*
 * Shares listening sockets among the servers of one process and deals accepted connections out to
 * them. Server::listen() looks in a process-wide table for an open SharedListener on the address
 * and port, or opens one, then joins it. When a client connects, the listener picks a member in
 * rotation and calls its accept(), which either drops the socket or wraps it in a Connection.
 * Server::stop() leaves the listeners, and the last member to leave closes the socket. The table
 * and the list of servers are static containers without locks, so all of this must stay on one
 * thread.
 */
#include "server.h"

#include "connection.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace http {

/// One listening socket of the process, shared by every Server that listens on its address and
/// port. Accepted connections are dealt out to the members in turn.
class SharedListener : public QTcpServer {
public:
    // An unknown key gives a null pointer, which listen() takes as the sign to open a socket of
    // its own.
    static SharedListener* find(const QString& key) { return registry().value(key); }

    // On failure returns null with `error` and `errorString` filled in. On success the listener is
    // in the table but has no members yet, so the caller must join() it: leave() is what closes
    // and frees it.
    static SharedListener* open(const QHostAddress& address, quint16 port,
                                QAbstractSocket::SocketError& error, QString& errorString) {
        auto* listener = new SharedListener;
        if (!listener->listen(address, port)) {
            error = listener->serverError();
            errorString = listener->errorString();
            delete listener;
            return nullptr;
        }
        listener->m_key = keyFor(address, listener->serverPort());
        registry().insert(listener->m_key, listener);
        return listener;
    }

    static QString keyFor(const QHostAddress& address, quint16 port) {
        return address.toString() + QLatin1Char('|') + QString::number(port);
    }

    void join(Server* server) { m_members.append(server); }

    void leave(Server* server) {
        m_members.removeIf(
            [server](const QPointer<Server>& member) { return member.isNull() || member == server; });
        if (m_members.isEmpty()) {
            // Out of the table first, so that find() cannot return this closed listener before the
            // event loop deletes it.
            registry().remove(m_key);
            close(); // frees the port now; the object itself goes from the event loop
            deleteLater();
        }
    }

private:
    SharedListener() {
        connect(this, &QTcpServer::newConnection, this, &SharedListener::dealOut);
        // Out of descriptors, Qt stops accepting for good; try again shortly, as the open
        // connections close.
        connect(this, &QTcpServer::acceptError, this, [this] {
            QTimer::singleShot(std::chrono::milliseconds(100), this, [this] { resumeAccepting(); });
        });
    }

    static QHash<QString, SharedListener*>& registry() {
        static QHash<QString, SharedListener*> listeners;
        return listeners;
    }

    void dealOut() {
        while (QTcpSocket* socket = nextPendingConnection()) {
            m_members.removeIf([](const QPointer<Server>& member) { return member.isNull(); });
            if (m_members.isEmpty()) {
                // With no member left to take the socket, it has to be dropped and freed here.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Members may have left since the last round, so the index is brought back into range
            // before use: with 3 members and m_next at 3, 3 % 3 starts again at 0. The empty list
            // is ruled out above, since a modulo by zero is undefined.
            m_next = m_next % m_members.size();
            m_members[m_next++]->accept(socket);
        }
    }

    QString m_key;
    QList<QPointer<Server>> m_members;
    qsizetype m_next = 0;
};

namespace {

QList<QPointer<Server>>& allServers() {
    static QList<QPointer<Server>> servers;
    return servers;
}

} // namespace

Server::Server(Handler handler, ServerOptions options, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_options(std::move(options))
    , m_parseErrors(std::make_shared<ErrorLogThrottle>()) {
    // Destroyed servers leave null entries behind; clearing them here keeps the list from growing
    // as servers come and go.
    allServers().removeIf([](const QPointer<Server>& server) { return server.isNull(); });
    allServers().append(this);
}

void Server::stopAll() {
    for (const QPointer<Server>& server : allServers()) {
        if (server) {
            server->stop();
        }
    }
}

int Server::openConnections() {
    return Connection::openCount();
}

Server::~Server() {
    for (const QPointer<SharedListener>& listener : std::as_const(m_listeners)) {
        if (listener) {
            listener->leave(this);
        }
    }
}

bool Server::listen(const QHostAddress& address, quint16 port) {
    return listen(QList<QHostAddress>{address}, port);
}

// Begins with stop(), so a server that is already listening gives up its old listeners first.
// `port` changes along the way: once an address has opened a socket, the rest use that socket's
// port.
bool Server::listen(const QList<QHostAddress>& addresses, quint16 port) {
    stop();
    m_skipped.clear();
    for (const QHostAddress& address : addresses) {
        // Port 0 asks for a fresh port, so there is no existing listener to look up.
        if (port != 0) {
            if (SharedListener* existing = SharedListener::find(SharedListener::keyFor(address, port))) {
                m_listeners.append(existing);
                existing->join(this);
                continue;
            }
        }
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        QString errorString;
        SharedListener* opened = SharedListener::open(address, port, error, errorString);
        if (opened == nullptr) {
            if (error == QAbstractSocket::SocketAddressNotAvailableError ||
                error == QAbstractSocket::UnsupportedSocketOperationError) {
                m_skipped << address.toString() + QStringLiteral(": ") + errorString;
                continue;
            }
            m_error = error;
            m_errorString = errorString;
            // Leaves the listeners already joined for earlier addresses, so a failed call keeps
            // none of them.
            stop();
            return false;
        }
        m_listeners.append(opened);
        opened->join(this);
        port = opened->serverPort(); // the other addresses share the port the first one got
    }
    // Reached with no listener when `addresses` was empty or every address was skipped; in the
    // second case the reasons are joined into one message.
    if (m_listeners.isEmpty()) {
        m_error = QAbstractSocket::SocketAddressNotAvailableError;
        m_errorString = m_skipped.isEmpty() ? QStringLiteral("no address to listen on")
                                            : m_skipped.join(QStringLiteral("; "));
        return false;
    }
    m_error = QAbstractSocket::UnknownSocketError;
    m_errorString.clear();
    return true;
}

void Server::stop() {
    // The member list is emptied before the loop runs, so a second stop() finds nothing to leave.
    for (const QPointer<SharedListener>& listener : std::exchange(m_listeners, {})) {
        if (listener) {
            listener->leave(this);
        }
    }
    for (Connection* connection : findChildren<Connection*>(Qt::FindDirectChildrenOnly)) {
        connection->closeWhenIdle();
    }
}

bool Server::isListening() const {
    return std::any_of(
        m_listeners.cbegin(), m_listeners.cend(),
        [](const QPointer<SharedListener>& listener) { return listener && listener->isListening(); });
}

quint16 Server::port() const {
    for (const QPointer<SharedListener>& listener : m_listeners) {
        if (listener && listener->isListening()) {
            return listener->serverPort();
        }
    }
    return 0;
}

void Server::retire() {
    stop();
    m_retired = true;
    // Needed for a server without connections: no Connection would be destroyed later to trigger
    // the deletion.
    deleteWhenRetiredAndIdle();
}

void Server::accept(QTcpSocket* socket) {
    // The count covers the whole process, while the limit is this server's own: at 1024 open
    // connections and a limit of 1024, the next one is refused.
    if (Connection::openCount() >= m_options.maxConnections) {
        // Nothing is read or answered: an answer would need the very resources that ran out.
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* connection = new Connection(socket, this, this);
    ++m_connections;
    // Keeps m_connections in step with the connections of this server alone, and lets the last one
    // to go delete a retired server.
    connect(connection, &QObject::destroyed, this, [this] {
        --m_connections;
        deleteWhenRetiredAndIdle();
    });
}

void Server::deleteWhenRetiredAndIdle() {
    if (m_retired && m_connections == 0) {
        deleteLater();
    }
}

} // namespace http
