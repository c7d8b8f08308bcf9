#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace app {

/// What one exchange with the authentication backend gave: its HTTP status and body, or why
/// there is none.
struct BackendAnswer {
    int status = 0;    ///< 0 when no answer came; `failure` then says why
    QByteArray body;
    QString failure;   ///< empty when an answer came
};

/// HTTPS client of the authentication backend, on libcurl's multi interface driven by the Qt
/// event loop of the thread that made it (socket notifiers and one timer; no threads of its own).
/// Exchanges run side by side: as streams of one connection where the backend speaks HTTP/2, else
/// on a pool of kept-alive HTTP/1.1 connections that grows with demand up to kMaxConnections.
/// Every new connection checks the certificate chain (the system's CAs plus `caFile`) and the
/// host name; redirects are never followed; no proxy is used.
class BackendClient : public QObject {
public:
    static constexpr long kMaxConnections = 64;
    /// Larger answers are cut off and count as failures.
    static constexpr qsizetype kMaxAnswerBytes = 1 << 20;

    /// `caFile`: optional PEM file of CA certificates trusted besides the system's, read at the
    /// first exchange.
    explicit BackendClient(QString caFile, QObject* parent = nullptr);
    ~BackendClient() override;
    BackendClient(const BackendClient&) = delete;
    BackendClient& operator=(const BackendClient&) = delete;

    /// POSTs `json` (Content-Type application/json) to `url` (https only). Completes when the
    /// answer is in, when `limit` has passed since the call (time spent waiting for a free
    /// connection included), or when the exchange failed. Never throws. A client destroyed
    /// meanwhile completes its exchanges with a failure from the event loop.
    QCoro::Task<BackendAnswer> post(QUrl url, QByteArray json, std::chrono::milliseconds limit);

    [[nodiscard]] QString caFile() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace app
