#pragma once

#include "request.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace http {

/// Room the reader leaves after the end of a body: readers that scan in wide blocks (the JSON
/// body reader reads 64 bytes at a time) can then read the body where it lies.
inline constexpr qsizetype kBodyReadPadding = 64;

/// Turns the bytes of one connection into requests, one after another: Boost.Beast's parser plus
/// the framing rules it leaves to us (request target, transfer codings). Knows nothing of sockets,
/// so it can be driven from any byte source.
class RequestReader {
public:
    enum class State {
        NeedMore,   ///< every byte given was taken; the request is not complete
        HeaderDone, ///< the head of a request was read and accepted; its body (if any) comes next
        Complete,   ///< a whole request is ready: take() it
        Failed,     ///< the bytes break the framing: answer failureStatus() and close
    };

    RequestReader(qint64 maxBodyBytes, quint32 maxHeaderBytes);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    /// Parses from the front of `input` and removes what it used. HeaderDone is reported once per
    /// request, before any of its body is read, so that the caller can check the head first.
    State feed(QByteArray& input);

    /// A request has begun (some of its bytes were taken) and is not complete yet.
    [[nodiscard]] bool inProgress() const;
    /// After HeaderDone: the client waits for "100 Continue" before it sends the body.
    [[nodiscard]] bool expectsContinue() const;
    /// After HeaderDone: the request as read so far, with an empty body.
    [[nodiscard]] Request head() const;
    /// After Complete: the request; the reader starts over for the next one.
    Request take();
    /// Of the request last completed: the connection may stay open after the answer.
    [[nodiscard]] bool keepAlive() const { return m_keepAlive; }

    /// After Failed: 400, 413, 431 or 501, and why (for the log).
    [[nodiscard]] int failureStatus() const { return m_failureStatus; }
    [[nodiscard]] const QString& failureReason() const { return m_failureReason; }

private:
    struct Parser;

    State fail(int status, QString reason);
    [[nodiscard]] bool checkHead();

    std::unique_ptr<Parser> m_parser;
    qint64 m_maxBodyBytes;
    quint32 m_maxHeaderBytes;
    bool m_headReported = false;
    bool m_keepAlive = true;
    int m_failureStatus = 0;
    QString m_failureReason;
};

/// The request target is one of: origin form ("/path?query"), absolute form with an http(s) URL,
/// or "*"; and it reads as a URI.
bool isValidTarget(const QByteArray& target);

} // namespace http
