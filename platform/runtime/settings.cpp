#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <limits>
#include <optional>
#include <type_traits>

namespace runtime {

namespace {

constexpr auto kOthersCanRead = QFileDevice::ReadGroup | QFileDevice::ReadOther;

template <typename Number> std::optional<Number> positiveNumber(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0 || value > static_cast<qlonglong>(std::numeric_limits<Number>::max())) {
        return std::nullopt;
    }
    return static_cast<Number>(value);
}

QString addressList(const QList<QHostAddress>& addresses) {
    QStringList texts;
    for (const QHostAddress& address : addresses) {
        texts << address.toString();
    }
    return texts.join(QStringLiteral(", "));
}

/// The raw texts of one source; an empty text means "not given here".
struct Source {
    QString applicationKey;
    QString authBackendHost;
    QString authBackendCaFile;
    QString backendTimeoutMs;
    QString downloadTimeoutMs;
    QString maxBodyBytes;
    QString workerMemoryBytes;
    QString workerCpuSeconds;
    QString maxDocumentPages;
    QString port;
    QStringList allowedOrigins;
    QString maxEventStreams;
    QString requestTimeoutMs;
    QString minTransferBytesPerSecond;
    QString maxConnections;
    QString cupsTimeoutMs;
    QString callWaitTimeoutMs;
    QStringList allowedHosts;
    QStringList listenAddresses;
};

/// Applies one source over `settings`. A bad value leaves that setting as it was and adds one
/// problem naming the key and why.
QStringList apply(const Source& source, Settings& settings) {
    QStringList problems;
    if (!source.applicationKey.isEmpty()) {
        settings.applicationKey = source.applicationKey;
    }
    if (!source.authBackendHost.isEmpty()) {
        // Its users check it (a bad one refuses every key, saying why); an address becomes its host.
        const QString host = backendHost(source.authBackendHost);
        settings.authBackendHost = host.isEmpty() ? source.authBackendHost.trimmed() : host;
    }
    if (!source.authBackendCaFile.isEmpty()) {
        settings.authBackendCaFile = source.authBackendCaFile;
    }
    const auto number = [&problems](const char* key, const QString& text, auto& target) {
        if (text.isEmpty()) {
            return;
        }
        if (const auto value = positiveNumber<std::remove_reference_t<decltype(target)>>(text)) {
            target = *value;
        } else {
            problems << QStringLiteral("%1: \"%2\" is not a positive whole number in range; using %3")
                            .arg(QLatin1String(key), text.trimmed())
                            .arg(target);
        }
    };
    number("backendTimeoutMs", source.backendTimeoutMs, settings.backendTimeoutMs);
    number("downloadTimeoutMs", source.downloadTimeoutMs, settings.downloadTimeoutMs);
    number("maxBodyBytes", source.maxBodyBytes, settings.maxBodyBytes);
    number("workerMemoryBytes", source.workerMemoryBytes, settings.workerMemoryBytes);
    number("workerCpuSeconds", source.workerCpuSeconds, settings.workerCpuSeconds);
    number("maxDocumentPages", source.maxDocumentPages, settings.maxDocumentPages);
    number("maxEventStreams", source.maxEventStreams, settings.maxEventStreams);
    number("requestTimeoutMs", source.requestTimeoutMs, settings.requestTimeoutMs);
    number("minTransferBytesPerSecond", source.minTransferBytesPerSecond, settings.minTransferBytesPerSecond);
    number("maxConnections", source.maxConnections, settings.maxConnections);
    number("cupsTimeoutMs", source.cupsTimeoutMs, settings.cupsTimeoutMs);
    number("callWaitTimeoutMs", source.callWaitTimeoutMs, settings.callWaitTimeoutMs);
    if (!source.port.isEmpty()) {
        if (const auto port = positiveNumber<quint16>(source.port)) {
            settings.port = *port;
        } else {
            problems << QStringLiteral("port: \"%1\" is not a port number from 1 to 65535; using %2")
                            .arg(source.port.trimmed())
                            .arg(settings.port);
        }
    }
    QStringList origins;
    for (const QString& entry : source.allowedOrigins) {
        if (entry.trimmed().isEmpty()) {
            continue;
        }
        const QString origin = normalizedOrigin(entry);
        if (origin.isEmpty()) {
            // Kept (it matches no request), so a typo narrows the list instead of opening it to all.
            problems << QStringLiteral("allowedOrigins: \"%1\" is not an origin like https://shop.example; "
                                       "it matches no request")
                            .arg(entry.trimmed());
            origins << entry.trimmed();
        } else {
            origins << origin;
        }
    }
    if (!origins.isEmpty()) {
        settings.allowedOrigins = origins;
    }
    QStringList hosts;
    for (const QString& entry : source.allowedHosts) {
        if (entry.trimmed().isEmpty()) {
            continue;
        }
        const QString host = normalizedHost(entry);
        if (host.isEmpty()) {
            problems << QStringLiteral("allowedHosts: \"%1\" is not a host name or address (no scheme, port "
                                       "or path); it is left out")
                            .arg(entry.trimmed());
        } else {
            hosts << host;
        }
    }
    if (!hosts.isEmpty()) {
        settings.allowedHosts = hosts;
    }
    QList<QHostAddress> addresses;
    bool badAddress = false;
    for (const QString& entry : source.listenAddresses) {
        if (entry.trimmed().isEmpty()) {
            continue;
        }
        QHostAddress address;
        if (!address.setAddress(entry.trimmed())) {
            problems << QStringLiteral("listenAddresses: \"%1\" is not an IP address; using %2")
                            .arg(entry.trimmed(), addressList(settings.listenAddresses));
            badAddress = true;
        } else if (!addresses.contains(address)) {
            addresses << address;
        }
    }
    // One bad entry voids the list: listening on fewer addresses than asked would hide the typo.
    if (!addresses.isEmpty() && !badAddress) {
        settings.listenAddresses = addresses;
    }
    return problems;
}

QStringList iniList(const QVariant& value) {
    if (!value.isValid()) {
        return {};
    }
    // QSettings reads an unquoted "a, b" as a list and a single entry as a text.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList();
    }
    return value.toString().split(QLatin1Char(','));
}

} // namespace

QString defaultSettingsFile(const QProcessEnvironment& environment) {
    QString base = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // XDG's base directory rules ignore a relative XDG_CONFIG_HOME.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = environment.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/tolvane/tolvane.ini");
}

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
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    if (host.endsWith(u'.')) {
        host.chop(1);
    }
    if (QHostAddress address; address.setAddress(host)) {
        return address.toString();
    }
    static const QRegularExpression name(
        QStringLiteral("^[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?(\\.[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?)*$"));
    return name.match(host).hasMatch() ? host : QString();
}

SettingsResult loadSettings(const QString& configFile, const QProcessEnvironment& environment) {
    SettingsResult result;
    const QString file = configFile.isEmpty() ? defaultSettingsFile(environment) : configFile;
    result.settings.settingsFile = file;
    const QFileInfo info(file);
    if (!info.exists()) {
        // The user's own file appears with the first applied port; a named one should be there.
        if (!configFile.isEmpty()) {
            result.warnings
                << QStringLiteral("%1: cannot read it (no such file); using the defaults").arg(file);
        }
    } else if (!info.isFile() || !info.isReadable()) {
        result.warnings << QStringLiteral("%1: cannot read it (%2); using the defaults")
                               .arg(file, info.isFile() ? QStringLiteral("permission denied")
                                                        : QStringLiteral("not a file"));
    } else {
        QSettings ini(file, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError) {
            result.warnings
                << QStringLiteral("%1: cannot read it (not a valid INI file); using the defaults").arg(file);
        } else {
            const auto text = [&ini](const char* key) { return ini.value(QLatin1String(key)).toString(); };
            const Source source{text("applicationKey"),
                                text("authBackendHost"),
                                text("authBackendCaFile"),
                                text("backendTimeoutMs"),
                                text("downloadTimeoutMs"),
                                text("maxBodyBytes"),
                                text("workerMemoryBytes"),
                                text("workerCpuSeconds"),
                                text("maxDocumentPages"),
                                text("port"),
                                iniList(ini.value(QStringLiteral("allowedOrigins"))),
                                text("maxEventStreams"),
                                text("requestTimeoutMs"),
                                text("minTransferBytesPerSecond"),
                                text("maxConnections"),
                                text("cupsTimeoutMs"),
                                text("callWaitTimeoutMs"),
                                iniList(ini.value(QStringLiteral("allowedHosts"))),
                                iniList(ini.value(QStringLiteral("listenAddresses")))};
            if (!source.applicationKey.isEmpty() && (info.permissions() & kOthersCanRead) != 0) {
                // The agent ends on this; the values are still read so that --check can go on.
                result.keyFileReadableByOthers = true;
                result.error =
                    QStringLiteral("Refusing the config file %1: it holds applicationKey and other users "
                                   "can read it (run: chmod 600 %1)")
                        .arg(file);
            }
            for (const QString& problem : apply(source, result.settings)) {
                result.warnings << file + QStringLiteral(": key ") + problem;
            }
        }
    }

    const auto env = [&environment](const char* name) { return environment.value(QLatin1String(name)); };
    const auto envList = [&env](const char* name) {
        const QString text = env(name);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char(','));
    };
    const Source source{env("TOLVANE_APPLICATION_KEY"),      env("TOLVANE_AUTH_BACKEND_HOST"),
                        env("TOLVANE_AUTH_BACKEND_CA_FILE"), env("TOLVANE_BACKEND_TIMEOUT_MS"),
                        env("TOLVANE_DOWNLOAD_TIMEOUT_MS"),  env("TOLVANE_MAX_BODY_BYTES"),
                        env("TOLVANE_WORKER_MEMORY_BYTES"),  env("TOLVANE_WORKER_CPU_SECONDS"),
                        env("TOLVANE_MAX_DOCUMENT_PAGES"),   QString(),
                        envList("TOLVANE_ALLOWED_ORIGINS"),  env("TOLVANE_MAX_EVENT_STREAMS"),
                        env("TOLVANE_REQUEST_TIMEOUT_MS"),   env("TOLVANE_MIN_TRANSFER_BYTES_PER_SECOND"),
                        env("TOLVANE_MAX_CONNECTIONS"),      env("TOLVANE_CUPS_TIMEOUT_MS"),
                        env("TOLVANE_CALL_WAIT_TIMEOUT_MS"), envList("TOLVANE_ALLOWED_HOSTS"),
                        envList("TOLVANE_LISTEN_ADDRESSES")};
    static const QList<std::pair<QString, QString>> kEnvironmentNames{
        {QStringLiteral("backendTimeoutMs"), QStringLiteral("TOLVANE_BACKEND_TIMEOUT_MS")},
        {QStringLiteral("downloadTimeoutMs"), QStringLiteral("TOLVANE_DOWNLOAD_TIMEOUT_MS")},
        {QStringLiteral("maxBodyBytes"), QStringLiteral("TOLVANE_MAX_BODY_BYTES")},
        {QStringLiteral("workerMemoryBytes"), QStringLiteral("TOLVANE_WORKER_MEMORY_BYTES")},
        {QStringLiteral("workerCpuSeconds"), QStringLiteral("TOLVANE_WORKER_CPU_SECONDS")},
        {QStringLiteral("maxDocumentPages"), QStringLiteral("TOLVANE_MAX_DOCUMENT_PAGES")},
        {QStringLiteral("maxEventStreams"), QStringLiteral("TOLVANE_MAX_EVENT_STREAMS")},
        {QStringLiteral("requestTimeoutMs"), QStringLiteral("TOLVANE_REQUEST_TIMEOUT_MS")},
        {QStringLiteral("minTransferBytesPerSecond"),
         QStringLiteral("TOLVANE_MIN_TRANSFER_BYTES_PER_SECOND")},
        {QStringLiteral("maxConnections"), QStringLiteral("TOLVANE_MAX_CONNECTIONS")},
        {QStringLiteral("cupsTimeoutMs"), QStringLiteral("TOLVANE_CUPS_TIMEOUT_MS")},
        {QStringLiteral("callWaitTimeoutMs"), QStringLiteral("TOLVANE_CALL_WAIT_TIMEOUT_MS")},
        {QStringLiteral("allowedOrigins"), QStringLiteral("TOLVANE_ALLOWED_ORIGINS")},
        {QStringLiteral("allowedHosts"), QStringLiteral("TOLVANE_ALLOWED_HOSTS")},
        {QStringLiteral("listenAddresses"), QStringLiteral("TOLVANE_LISTEN_ADDRESSES")}};
    for (QString problem : apply(source, result.settings)) {
        const bool listEntry = problem.startsWith(QLatin1String("allowedOrigins")) ||
                               problem.startsWith(QLatin1String("allowedHosts"));
        for (const auto& [key, name] : kEnvironmentNames) {
            if (problem.startsWith(key + QLatin1Char(':'))) {
                problem.replace(0, key.size(), name);
            }
        }
        // A number set in the environment is the caller's own doing: the start ends. Only a list
        // entry is forgiven, as in the file.
        if (listEntry) {
            result.warnings << QStringLiteral("environment: ") + problem;
        } else if (result.error.isEmpty()) {
            result.error =
                QStringLiteral("environment: ") + problem.left(problem.indexOf(QLatin1String("; using")));
        }
    }
    return result;
}

QString savePort(const QString& file, quint16 port) {
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath())) {
        return QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
    }
    if (!info.exists()) {
        // Made private before anything is written; rewrites keep the mode of the file they replace.
        QFile created(file);
        if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return QStringLiteral("cannot create %1: %2").arg(file, created.errorString());
        }
    }
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue(QStringLiteral("port"), port);
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        return QStringLiteral("cannot write %1").arg(file);
    }
    return {};
}

} // namespace runtime
