/*
 * Checks and normalizes the host and origin texts of the settings, and saves the port to the
 * settings file. The text functions reject by returning an empty string, while savePort() returns
 * an empty string for success, so callers must not mix up the two meanings.
 */
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

namespace runtime {

QString backendHost(const QString& text, QString* problem) {
    const QString given = text.trimmed();
    const auto fail = [&given, problem](const QString& why) {
        if (problem != nullptr) {
            *problem = QStringLiteral("\"%1\" %2").arg(given, why);
        }
        return QString();
    };
    QString authority = given;
    if (const qsizetype scheme = given.indexOf(QLatin1String("://")); scheme >= 0) {
        // The key's token travels to this host: never in clear.
        if (given.left(scheme).compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
            return fail(
                QStringLiteral("is not an https:// address (the backend is reached over https only)"));
        }
        // Skips the three characters of "://". One closing slash is then dropped, because a slash
        // is added again below.
        authority = given.mid(scheme + 3);
        if (authority.endsWith(QLatin1Char('/'))) {
            authority.chop(1);
        }
    }
    const QUrl url(QStringLiteral("https://") + authority + QStringLiteral("/"), QUrl::StrictMode);
    if (authority.isEmpty() || !url.isValid() || url.host().isEmpty() || url.path() != u"/" ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return fail(QStringLiteral("is not a host name with an optional :port, nor an https:// address "
                                   "without a path"));
    }
    return url.authority(QUrl::FullyEncoded);
}

QString normalizedOrigin(const QString& text) {
    QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != u"/") || url.hasQuery() ||
        url.hasFragment()) {
        return {};
    }
    // Browsers leave the scheme's own port out of the Origin header.
    if ((scheme == u"https" && url.port() == 443) || (scheme == u"http" && url.port() == 80)) {
        url.setPort(-1);
    }
    return url.adjusted(QUrl::RemovePath).toString(QUrl::FullyEncoded).toLower();
}

QString normalizedHost(const QString& text) {
    QString host = text.trimmed().toLower();
    // Brackets go first, since setAddress() takes an IPv6 address without them.
    // "[0:0:0:0:0:0:0:1]" gives "::1".
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    if (host.endsWith(u'.')) {
        host.chop(1);
    }
    if (QHostAddress address; address.setAddress(host)) {
        return address.toString();
    }
    // Dot-separated labels that start and end with a letter, digit or underscore. A colon matches
    // nowhere, so "shop.example:80" gives an empty text.
    static const QRegularExpression name(
        QStringLiteral("^[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?(\\.[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?)*$"));
    return name.match(host).hasMatch() ? host : QString();
}

QString savePort(const QString& file, quint16 port) {
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath())) {
        return QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
    }
    if (!info.exists()) {
        // Made private before anything is written; rewrites keep the mode of the file they replace.
        QFile created(file);
        // NewOnly makes the open fail if the file has appeared since the check, rather than
        // emptying it.
        if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return QStringLiteral("cannot create %1: %2").arg(file, created.errorString());
        }
    }
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue(QStringLiteral("port"), port);
    // Writes now, merging with the keys already in the file; without it status() would not yet
    // tell of a failed write.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        return QStringLiteral("cannot write %1").arg(file);
    }
    return {};
}

} // namespace runtime
