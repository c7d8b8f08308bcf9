#include "download.h"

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

/// One GET with its own client, closed when it ends. Gives the body of a 200 answer, or an error
/// text: the status for any other answer, otherwise the failure's description.
QCoro::Task<Download> download(QUrl url, int timeoutMs, qint64 maxBytes) {
    // The reply may finish, and this coroutine resume, inside one of the reply's own signals:
    // the client and its reply are released later, from the event loop, never under their feet.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    const QNetworkRequest request(url);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(manager->get(request));
    QString failure; // set when we abort the reply ourselves

    auto abortWith = [&failure, raw = reply.get()](const QString& text) {
        if (failure.isEmpty()) {
            failure = text;
        }
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto checkSize = [&abortWith, maxBytes](qint64 size) {
        if (size > maxBytes) {
            abortWith(QStringLiteral("Download exceeds the size limit of %1 bytes").arg(maxBytes));
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
                     [&checkSize, raw = reply.get()] {
                         const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
                         if (length.isValid()) {
                             checkSize(length.toLongLong());
                         }
                     });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&checkSize](qint64 received, qint64 /*total*/) { checkSize(received); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&abortWith, timeoutMs] {
        abortWith(QStringLiteral("Download timed out after %1 ms").arg(timeoutMs));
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
            result.error = QStringLiteral("Unsupported URL scheme: %1").arg(next.scheme());
            co_return result;
        }
    }
    if (status.isValid() && code != 200) {
        result.error = QStringLiteral("Failed to download image: %1").arg(code);
        co_return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
        co_return result;
    }
    if (!status.isValid()) {
        result.error = QStringLiteral("No HTTP answer from %1").arg(url.host());
        co_return result;
    }
    result.body = reply->readAll();
    co_return result;
}

} // namespace app
