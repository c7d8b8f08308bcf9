#include "download.h"

#include "printing/page_ranges.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace app {

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

bool isWebScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// How much Qt may hold for us before it stops reading the socket. Without a limit its network
// thread reads as fast as the sender sends and queues every piece for this loop, whatever we
// decide about the size.
constexpr qint64 kReadBufferBytes = 256 * 1024;

/// One GET with its own client, closed when it ends. Gives the body of a 200 answer, or an error
/// text: the status for any other answer, otherwise the failure's description.
QCoro::Task<Download> download(QUrl url, int timeoutMs, qint64 maxBytes) {
    // The reply may finish, and this coroutine resume, inside one of the reply's own signals:
    // the client and its reply are released later, from the event loop, never under their feet.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(manager->get(request));
    reply->setReadBufferSize(kReadBufferBytes);
    QString failure; // set when we abort the reply ourselves
    QByteArray body;
    // The context of every connection below: they end with this frame, while the reply itself
    // lives on until its deferred deletion.
    const QObject connections;

    // Aborting finishes the reply at once, and with it this coroutine, which may then free every
    // local captured here: abort() is the last thing any caller of this does.
    auto abortWith = [&failure, raw = reply.get()](const QString& text) {
        if (failure.isEmpty()) {
            failure = text;
        }
        raw->abort();
    };
    const auto tooLarge = [maxBytes] {
        return QStringLiteral("Download exceeds the size limit of %1 bytes").arg(maxBytes);
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &connections,
                     [&abortWith, &tooLarge, maxBytes, raw = reply.get()] {
                         const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
                         if (length.isValid() && length.toLongLong() > maxBytes) {
                             abortWith(tooLarge());
                         }
                     });
    // The body is taken out as it arrives and counted after any transfer coding is undone, so a
    // chunked or unannounced body meets the same cap as a declared one, and the abort comes in
    // the same turn that crossed it: at most one read past the cap is ever held.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &connections,
                     [&body, &abortWith, &tooLarge, maxBytes, raw = reply.get()] {
                         if (body.size() + raw->bytesAvailable() > maxBytes) {
                             body = QByteArray();
                             abortWith(tooLarge());
                             return;
                         }
                         body += raw->readAll();
                     });
    QTimer timer;
    timer.setSingleShot(true);
    // Queued: the timer must not be freed by this coroutine's end while it emits.
    QObject::connect(&timer, &QTimer::timeout, &connections, [&failure, timeoutMs, raw = reply.get()] {
        if (failure.isEmpty()) {
            failure = QStringLiteral("Download timed out after %1 ms").arg(timeoutMs);
        }
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    timer.start(timeoutMs);

    if (!reply->isFinished()) {
        co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    }
    timer.stop();

    Download result;
    if (!failure.isEmpty()) {
        result.error = failure;
        co_return result;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt's default policy follows redirects between http and https only and stops at any other
    // target, leaving the 3xx answer: name the refused scheme rather than the bare status.
    const int code = status.toInt();
    if (code >= 300 && code < 400 && reply->hasRawHeader("Location")) {
        const QUrl next = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (!isWebScheme(next.scheme())) {
            result.error =
                QStringLiteral("Unsupported URL scheme: %1").arg(printing::quotedInput(next.scheme()));
            co_return result;
        }
    }
    if (reply->error() == QNetworkReply::TooManyRedirectsError) {
        result.error = QStringLiteral("Too many redirects (more than %1)").arg(kMaxRedirects);
        co_return result;
    }
    if (status.isValid() && code != 200) {
        result.error = QStringLiteral("Failed to download image: %1").arg(code);
        co_return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        result.error = printing::quotedInput(reply->errorString());
        co_return result;
    }
    if (!status.isValid()) {
        result.error = QStringLiteral("No HTTP answer from %1").arg(printing::quotedInput(url.host()));
        co_return result;
    }
    if (body.size() + reply->bytesAvailable() > maxBytes) {
        result.error = tooLarge();
        co_return result;
    }
    body += reply->readAll();
    result.body = std::move(body);
    co_return result;
}

} // namespace app
