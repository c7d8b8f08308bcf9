#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace app {

/// The redirects a download follows; one more is "Too many redirects".
inline constexpr int kMaxRedirects = 50;

/// True for the schemes a download may use, first URL and redirects alike: http and https.
bool isWebScheme(const QString& scheme);

/// What a download gave: the body of a 200 answer, or an error text.
struct Download {
    QByteArray body;
    QString error; ///< empty on success
};

/// One GET with its own client, closed when it ends, within `timeoutMs` and at most `maxBytes`
/// of body. Never throws: every failure is an error text (the status for a non-200 answer), and
/// quotes at most 200 characters of the URL or of what the server sent.
QCoro::Task<Download> download(QUrl url, int timeoutMs, qint64 maxBytes);

} // namespace app
