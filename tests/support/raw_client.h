#pragma once

// Test helpers: raw HTTP exchanges over plain TCP sockets (run on a thread of their own while the
// test's event loop serves), and capture of the process's own standard output or error stream.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryFile>
#include <QTest>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace testing {

struct Answer {
    QByteArray statusLine;
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }
    [[nodiscard]] int headerCount(const QByteArray& name) const {
        int count = 0;
        for (const auto& header : headers) {
            count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
        }
        return count;
    }
};

struct Exchange {
    QByteArray raw;        ///< every byte received
    QList<Answer> answers; ///< the complete answers among them, in order
    bool closedByServer = false;
    bool connected = false;
    qint64 elapsedMs = 0; ///< from connecting to the end of the exchange
};

/// One piece of what the client sends, and a pause after it.
struct Send {
    QByteArray bytes;
    int pauseMs = 0;
    bool halfClose = false; ///< then end the sending side (the socket stays open for reading)
};

/// Splits received bytes into complete answers. `head[i]` marks the i-th answer as one to a HEAD
/// request (no body follows its headers).
inline QList<Answer> parseAnswers(const QByteArray& raw, const QList<bool>& head = {}) {
    namespace bhttp = boost::beast::http;
    QList<Answer> answers;
    qsizetype offset = 0;
    while (offset < raw.size()) {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.eager(true);
        parser.body_limit(boost::none);
        if (answers.size() < head.size() && head[answers.size()]) {
            parser.skip(true);
        }
        boost::system::error_code error;
        const std::size_t used = parser.put(
            boost::asio::buffer(raw.constData() + offset, static_cast<std::size_t>(raw.size() - offset)),
            error);
        if (error || !parser.is_done()) {
            break; // incomplete (or the body runs to the end of the stream)
        }
        const auto& message = parser.get();
        Answer answer;
        answer.statusLine = raw.mid(offset, raw.indexOf("\r\n", offset) - offset);
        answer.status = static_cast<int>(message.result_int());
        for (const auto& field : message) {
            answer.headers.append(
                {QByteArray(field.name_string().data(), static_cast<qsizetype>(field.name_string().size())),
                 QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size()))});
        }
        answer.body = QByteArray(message.body().data(), static_cast<qsizetype>(message.body().size()));
        answers.append(answer);
        offset += static_cast<qsizetype>(used);
    }
    return answers;
}

/// Connects to address:port, sends `sends`, then reads until `answerCount` complete answers have
/// arrived and, with `untilClosed`, until the server closes; at most `limitMs` in all. The
/// caller's event loop keeps running meanwhile, so an in-process server can answer.
inline Exchange exchange(quint16 port, QList<Send> sends, int answerCount, QList<bool> head = {},
                         bool untilClosed = false, int limitMs = 10000, const char* address = "127.0.0.1") {
    auto work = [=]() {
        Exchange result;
        QElapsedTimer clock;
        clock.start();
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &target.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd);
            return result;
        }
        result.connected = true;
        auto readFor = [&](int ms) {
            pollfd poller{fd, POLLIN, 0};
            if (::poll(&poller, 1, ms) > 0) {
                char chunk[65536];
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) {
                    result.closedByServer = true;
                    return false;
                }
                result.raw.append(chunk, got);
            }
            return true;
        };
        for (const Send& send : sends) {
            qsizetype sent = 0;
            while (sent < send.bytes.size()) {
                const ssize_t n = ::send(fd, send.bytes.constData() + sent,
                                         static_cast<size_t>(send.bytes.size() - sent), MSG_NOSIGNAL);
                if (n <= 0) {
                    break; // the server closed on us; what it answered is still read below
                }
                sent += n;
            }
            if (send.halfClose) {
                ::shutdown(fd, SHUT_WR);
            }
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < send.pauseMs && !result.closedByServer) {
                readFor(static_cast<int>(send.pauseMs - pause.elapsed()));
            }
        }
        while (clock.elapsed() < limitMs && !result.closedByServer) {
            if (!untilClosed && parseAnswers(result.raw, head).size() >= answerCount) {
                break;
            }
            if (!readFor(static_cast<int>(std::min<qint64>(50, limitMs - clock.elapsed())))) {
                break;
            }
        }
        ::close(fd);
        result.answers = parseAnswers(result.raw, head);
        result.elapsedMs = clock.elapsed();
        return result;
    };
    std::future<Exchange> future = std::async(std::launch::async, work);
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QTest::qWait(2);
    }
    return future.get();
}

/// Captures what this process writes to a standard stream (1 or 2) while it lives.
class StreamCapture {
public:
    explicit StreamCapture(int stream)
        : m_stream(stream) {
        m_file.open();
        std::fflush(stream == 1 ? stdout : stderr);
        m_saved = ::dup(stream);
        ::dup2(m_file.handle(), stream);
    }
    ~StreamCapture() { restore(); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    /// Stops capturing (once) and returns everything written meanwhile.
    QByteArray text() {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore() {
        if (m_saved >= 0) {
            std::fflush(m_stream == 1 ? stdout : stderr);
            ::dup2(m_saved, m_stream);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    int m_stream;
    int m_saved = -1;
    QTemporaryFile m_file;
};

} // namespace testing
