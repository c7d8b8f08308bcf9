#include "window_manager.h"

#include "window_raise.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace host {

namespace {

// The whole conversation: the new launch sends kShowRequest, the running agent shows its window
// and answers kShownReply. Anything else is dropped.
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShownReply = QByteArrayLiteral("shown\n");
constexpr qint64 kMaxLine = 64;
constexpr int kIdleClientMs = 5000;

} // namespace

WindowManager::WindowManager(QWidget* window, const QString& instanceName, QObject* parent)
    : QObject(parent)
    , m_window(window) {
    if (m_window != nullptr) {
        // The agent serves with or without its window: closing it only hides it, and the
        // program ends on a quit from the tray, a signal, or the session.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        m_window->installEventFilter(this);
        if (!instanceName.isEmpty()) {
            listen(instanceName);
        }
    }
}

WindowManager::~WindowManager() = default;

QString WindowManager::instanceName() {
#ifdef Q_OS_UNIX
    return QStringLiteral("tolvane-%1").arg(::getuid());
#else
    return QStringLiteral("tolvane-%1").arg(qEnvironmentVariable("USERNAME"));
#endif
}

bool WindowManager::isListening() const {
    return m_server != nullptr && m_server->isListening();
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close) {
        // Hidden rather than refused: a quit that closes every window first still goes through,
        // since a hidden window no longer holds it back.
        event->ignore();
        m_window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowManager::listen(const QString& name) {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name) && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // The program asks this name to raise its window before it gets here; a name still taken
        // after nobody answered is a socket file left behind by an agent that did not end cleanly.
        // (With access options set, Qt on Unix already replaces such a file itself.)
        QLocalServer::removeServer(name);
        m_server->listen(name);
    }
    if (!m_server->isListening()) {
        std::fprintf(stdout, "Cannot listen for other launches on \"%s\": %s\n", qPrintable(name),
                     qPrintable(m_server->errorString()));
        std::fflush(stdout);
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &WindowManager::serveConnection);
}

void WindowManager::serveConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that connects and never speaks is dropped, so it cannot pile up sockets.
        QTimer::singleShot(kIdleClientMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine) {
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaxLine + 1);
            if (line == kShowRequest && m_window != nullptr) {
                showAndRaise(m_window);
                socket->write(kShownReply);
            }
            socket->disconnectFromServer();
        });
    }
}

bool WindowManager::raiseRunningInstance(const QString& name) {
    // Runs before the main loop starts, so the waits below hold nothing else up.
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(500)) {
        return false;
    }
    socket.write(kShowRequest);
    const QDeadlineTimer deadline(2000);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return false;
        }
    }
    return socket.readLine(kMaxLine + 1) == kShownReply;
}

} // namespace host
