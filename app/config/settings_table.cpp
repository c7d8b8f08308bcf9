#include "settings_table.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace config {

namespace {

using runtime::Settings;

template <typename Number> std::optional<Number> positiveNumber(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0 || value > static_cast<qlonglong>(std::numeric_limits<Number>::max())) {
        return std::nullopt;
    }
    return static_cast<Number>(value);
}

template <typename Number> void readNumber(const QString& text, Number& target, QStringList& problems) {
    if (const auto value = positiveNumber<Number>(text)) {
        target = *value;
    } else {
        problems << QStringLiteral("\"%1\" is not a positive whole number in range; using %2")
                        .arg(text.trimmed())
                        .arg(target);
    }
}

QString addressList(const QList<QHostAddress>& addresses) {
    QStringList texts;
    for (const QHostAddress& address : addresses) {
        texts << address.toString();
    }
    return texts.join(QStringLiteral(", "));
}

QString listText(const QStringList& list) {
    return list.isEmpty() ? QStringLiteral("(none)") : list.join(QStringLiteral(", "));
}

// One row of a whole-number setting: the member it sets is the only thing that differs.
#define TOLVANE_NUMBER_SETTING(member, variable, text)                                                       \
    Setting {                                                                                                \
#member, variable, text, false,                                                                      \
            [](const QStringList& values, Settings& settings, QStringList& problems) {                       \
                readNumber(values.value(0), settings.member, problems);                                      \
            },                                                                                               \
            [](const Settings& settings) { return QString::number(settings.member); }       \
    }

const std::vector<Setting>& table() {
    static const std::vector<Setting> rows{
        {"applicationKey", "TOLVANE_APPLICATION_KEY",
         "\"base64:\" + the Base64 text of the service's 32-byte application key. A secret: never logged "
         "or shown, never written by the agent. A settings file that holds it must not be readable by "
         "group or others (`chmod 600`), or the agent refuses to start. Without it every request that "
         "carries a key is answered 503 \"The agent is not set up\".",
         false,
         [](const QStringList& values, Settings& settings, QStringList&) {
             settings.applicationKey = values.value(0);
         },
         [](const Settings& settings) {
             return settings.applicationKey.isEmpty() ? QStringLiteral("(none)") : QStringLiteral("(secret)");
         }},
        {"authBackendHost", "TOLVANE_AUTH_BACKEND_HOST",
         "host (optionally `:port`) of the HTTPS authentication backend; an `https://` address is taken "
         "as its host and port. Anything else (`http://`, a path) is reported at start and by `--check`, "
         "and no key is accepted.",
         false,
         [](const QStringList& values, Settings& settings, QStringList&) {
             // Its users check it (a bad one refuses every key, saying why); an address becomes its host.
             const QString host = runtime::backendHost(values.value(0));
             settings.authBackendHost = host.isEmpty() ? values.value(0).trimmed() : host;
         },
         [](const Settings& settings) {
             return settings.authBackendHost.isEmpty() ? QStringLiteral("(none)") : settings.authBackendHost;
         }},
        {"authBackendCaFile", "TOLVANE_AUTH_BACKEND_CA_FILE",
         "optional PEM file of extra CA certificates trusted for the backend (private CAs)", false,
         [](const QStringList& values, Settings& settings, QStringList&) {
             settings.authBackendCaFile = values.value(0);
         },
         [](const Settings& settings) {
             return settings.authBackendCaFile.isEmpty() ? QStringLiteral("(none)")
                                                         : settings.authBackendCaFile;
         }},
        {"port", nullptr,
         "the listening port (the flag `--port N` wins over it); \"Apply Changes\" in the dashboard "
         "saves it here",
         false,
         [](const QStringList& values, Settings& settings, QStringList& problems) {
             if (const auto port = positiveNumber<quint16>(values.value(0))) {
                 settings.port = *port;
             } else {
                 problems << QStringLiteral("\"%1\" is not a port number from 1 to 65535; using %2")
                                 .arg(values.value(0).trimmed())
                                 .arg(settings.port);
             }
         },
         [](const Settings& settings) { return QString::number(settings.port); }},
        {"listenAddresses", "TOLVANE_LISTEN_ADDRESSES",
         "IP addresses to listen on. The default listens on every IPv4 interface (so other machines "
         "on the network can reach the port; they still need a valid API key) and on the IPv6 loopback "
         "(for a `localhost` that resolves to `::1` first). `127.0.0.1, ::1` listens on this machine "
         "only. An address the machine does not have is skipped with a line on the console.",
         true,
         [](const QStringList& values, Settings& settings, QStringList& problems) {
             QList<QHostAddress> addresses;
             bool bad = false;
             for (const QString& entry : values) {
                 QHostAddress address;
                 if (!address.setAddress(entry.trimmed())) {
                     problems << QStringLiteral("\"%1\" is not an IP address; using %2")
                                     .arg(entry.trimmed(), addressList(settings.listenAddresses));
                     bad = true;
                 } else if (!addresses.contains(address)) {
                     addresses << address;
                 }
             }
             // One bad entry voids the list: listening on fewer addresses than asked would hide the typo.
             if (!addresses.isEmpty() && !bad) {
                 settings.listenAddresses = addresses;
             }
         },
         [](const Settings& settings) { return addressList(settings.listenAddresses); }},
        {"allowedOrigins", "TOLVANE_ALLOWED_ORIGINS",
         "web origins allowed to call, e.g. `https://shop.example, https://admin.shop.example:8443`; "
         "empty allows any. A request from an origin not listed gets 403 \"Origin not allowed\" and no "
         "CORS headers; requests without `Origin` (curl, native programs) are not affected.",
         true,
         [](const QStringList& values, Settings& settings, QStringList& problems) {
             QStringList origins;
             for (const QString& entry : values) {
                 const QString origin = runtime::normalizedOrigin(entry);
                 if (origin.isEmpty()) {
                     // Kept (it matches no request), so a typo narrows the list instead of opening it to all.
                     problems
                         << QStringLiteral(
                                "\"%1\" is not an origin like https://shop.example; it matches no request")
                                .arg(entry.trimmed());
                     origins << entry.trimmed();
                 } else {
                     origins << origin;
                 }
             }
             if (!origins.isEmpty()) {
                 settings.allowedOrigins = origins;
             }
         },
         [](const Settings& settings) { return listText(settings.allowedOrigins); }},
        {"allowedHosts", "TOLVANE_ALLOWED_HOSTS",
         "host names accepted in a request's `Host` besides loopback names and addresses (`localhost`, "
         "`127.0.0.1`, `[::1]`, ...) and this machine's own addresses, e.g. `printer-pc.office.example` "
         "for callers that use the machine's name. Any other `Host` gets 403 \"Host not allowed\".",
         true,
         [](const QStringList& values, Settings& settings, QStringList& problems) {
             QStringList hosts;
             for (const QString& entry : values) {
                 const QString host = runtime::normalizedHost(entry);
                 if (host.isEmpty()) {
                     problems << QStringLiteral("\"%1\" is not a host name or address (no scheme, port or "
                                                "path); it is left out")
                                     .arg(entry.trimmed());
                 } else {
                     hosts << host;
                 }
             }
             if (!hosts.isEmpty()) {
                 settings.allowedHosts = hosts;
             }
         },
         [](const Settings& settings) { return listText(settings.allowedHosts); }},
        TOLVANE_NUMBER_SETTING(backendTimeoutMs, "TOLVANE_BACKEND_TIMEOUT_MS",
                               "time limit of one backend exchange, waiting for a free connection included"),
        TOLVANE_NUMBER_SETTING(downloadTimeoutMs, "TOLVANE_DOWNLOAD_TIMEOUT_MS",
                               "time limit of one image download"),
        TOLVANE_NUMBER_SETTING(maxBodyBytes, "TOLVANE_MAX_BODY_BYTES",
                               "largest request body or download (64 MiB)"),
        TOLVANE_NUMBER_SETTING(workerMemoryBytes, "TOLVANE_WORKER_MEMORY_BYTES",
                               "address space of a document worker for one document (1 GiB); an image or PDF "
                               "that needs more is refused as too large"),
        TOLVANE_NUMBER_SETTING(
            workerCpuSeconds, "TOLVANE_WORKER_CPU_SECONDS",
            "processor time of a document worker for one document; past it the document is "
            "refused as too complex"),
        TOLVANE_NUMBER_SETTING(
            maxDocumentPages, "TOLVANE_MAX_DOCUMENT_PAGES",
            "most pages a printed PDF may have; a `pages` list is counted with its copies and "
            "refused with 400 before any work"),
        TOLVANE_NUMBER_SETTING(maxEventStreams, "TOLVANE_MAX_EVENT_STREAMS",
                               "event streams (`GET /v1/events`) open at once; past it 503"),
        TOLVANE_NUMBER_SETTING(
            requestTimeoutMs, "TOLVANE_REQUEST_TIMEOUT_MS",
            "time for a request's body to arrive once its head was accepted, plus one second "
            "for every `minTransferBytesPerSecond` bytes received; slower bodies get 408 and the "
            "connection closes"),
        TOLVANE_NUMBER_SETTING(
            minTransferBytesPerSecond, "TOLVANE_MIN_TRANSFER_BYTES_PER_SECOND",
            "the slowest upload that may take longer than `requestTimeoutMs` (with the default, a "
            "64 MiB upload may take about 70 minutes)"),
        TOLVANE_NUMBER_SETTING(
            maxConnections, "TOLVANE_MAX_CONNECTIONS",
            "open connections beyond which new ones are closed at once, unanswered; the open "
            "ones keep being served"),
        TOLVANE_NUMBER_SETTING(cupsTimeoutMs, "TOLVANE_CUPS_TIMEOUT_MS",
                               "time limit of connecting to the CUPS scheduler and of each exchange with it"),
        {"jobStoreFile", "TOLVANE_JOB_STORE_FILE",
         "this agent's job store, a SQLite file (its folder is made when missing); by default "
         "`$XDG_STATE_HOME/tolvane/jobs.sqlite`, `~/.local/state/tolvane/jobs.sqlite` without XDG_STATE_HOME",
         false,
         [](const QStringList& values, Settings& settings, QStringList&) {
             settings.jobStoreFile = values.value(0);
         },
         [](const Settings& settings) {
             return settings.jobStoreFile.isEmpty() ? QStringLiteral("(XDG state folder)")
                                                    : settings.jobStoreFile;
         }},
        TOLVANE_NUMBER_SETTING(
            callWaitTimeoutMs, "TOLVANE_CALL_WAIT_TIMEOUT_MS",
            "longest time a print, listing or job call waits for its turn in the print service; "
            "past it 503 and nothing is done"),
    };
    return rows;
}

#undef TOLVANE_NUMBER_SETTING

int editDistance(const QString& a, const QString& b) {
    std::vector<int> previous(static_cast<std::size_t>(b.size()) + 1);
    std::vector<int> current(previous.size());
    for (std::size_t j = 0; j < previous.size(); ++j) {
        previous[j] = static_cast<int>(j);
    }
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int substitution = a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1;
            current[std::size_t(j)] = std::min({previous[std::size_t(j)] + 1, current[std::size_t(j - 1)] + 1,
                                                previous[std::size_t(j - 1)] + substitution});
        }
        std::swap(previous, current);
    }
    return previous.back();
}

/// Markdown's `code` as roff bold; quotes and backslashes made safe for roff.
QString manText(const char* markdown) {
    QString text = QString::fromUtf8(markdown);
    text.replace(QLatin1Char('\\'), QLatin1String("\\e"));
    text.replace(QLatin1Char('-'), QLatin1String("\\-"));
    static const QRegularExpression code(QStringLiteral("`([^`]*)`"));
    text.replace(code, QStringLiteral("\\fB\\1\\fR"));
    return text;
}

} // namespace

std::span<const Setting> settingsTable() {
    return table();
}

const Setting* findSetting(const QString& name, bool environment) {
    for (const Setting& setting : table()) {
        const char* own = environment ? setting.environment : setting.key;
        if (own != nullptr && name == QLatin1String(own)) {
            return &setting;
        }
    }
    return nullptr;
}

QString unknownSettingText(const QString& name, bool environment) {
    QString nearest;
    int best = std::numeric_limits<int>::max();
    for (const Setting& setting : table()) {
        const char* own = environment ? setting.environment : setting.key;
        if (own == nullptr) {
            continue;
        }
        const int distance = editDistance(name, QLatin1String(own));
        if (distance < best) {
            best = distance;
            nearest = QLatin1String(own);
        }
    }
    // A typo changes a few letters; beyond that the name is something else altogether.
    const int closeEnough = std::max(2, static_cast<int>(name.size()) / 4);
    QString text = QStringLiteral("unknown setting '%1'").arg(name);
    if (best <= closeEnough) {
        text += QStringLiteral(" (did you mean '%1'?)").arg(nearest);
    }
    return text + QStringLiteral("; it is ignored");
}

bool isToolVariable(const QString& name) {
    static const QStringList prefixes{QStringLiteral("TOLVANE_TEST_"),
                                      QStringLiteral("TOLVANE_BENCH_"),
                                      QStringLiteral("TOLVANE_BUILD_"),
                                      QStringLiteral("TOLVANE_FORMAT_"),
                                      QStringLiteral("TOLVANE_PACKAGE_"),
                                      QStringLiteral("TOLVANE_FUZZ"),
                                      QStringLiteral("TOLVANE_DRIVERLESS_"),
                                      QStringLiteral("TOLVANE_SCREENSHOT"),
                                      QStringLiteral("TOLVANE_CUPS_PORT"),
                                      QStringLiteral("TOLVANE_CUPS_QUEUES"),
                                      QStringLiteral("TOLVANE_PAGE_URL"),
                                      QStringLiteral("TOLVANE_TESTS"),
                                      QStringLiteral("TOLVANE_WORKER_FROM_BINDIR")};
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&name](const QString& prefix) { return name.startsWith(prefix); });
}

QString settingsMarkdown() {
    const Settings defaults;
    QString text =
        QStringLiteral("| Setting (INI key) | Environment | Default | Meaning |\n|---|---|---|---|\n");
    for (const Setting& setting : table()) {
        QString environment = setting.environment != nullptr
                                  ? QStringLiteral("`%1`").arg(QLatin1String(setting.environment))
                                  : QStringLiteral("(flag `--port N`)");
        if (setting.list && setting.environment != nullptr) {
            environment += QStringLiteral(" (comma-separated)");
        }
        text += QStringLiteral("| `%1` | %2 | %3 | %4 |\n")
                    .arg(QLatin1String(setting.key), environment, setting.show(defaults),
                         QString::fromUtf8(setting.meaning));
    }
    return text;
}

QString settingsManual() {
    const Settings defaults;
    QString text = QStringLiteral(
        "[SETTINGS]\n"
        "Read from the settings file ($XDG_CONFIG_HOME/tolvane/tolvane.ini, else "
        "~/.config/tolvane/tolvane.ini, "
        "or the file named by \\fB\\-\\-config\\fR), then the environment, then the flags; later wins. An "
        "unknown key or TOLVANE_* variable is named at start and fails \\fB\\-\\-check\\fR.\n");
    for (const Setting& setting : table()) {
        text += QStringLiteral(".TP\n\\fB%1\\fR").arg(QLatin1String(setting.key));
        if (setting.environment != nullptr) {
            text += QStringLiteral(", \\fB%1\\fR").arg(manText(setting.environment));
        }
        text += QStringLiteral(" (default: %1)\n%2\n")
                    .arg(manText(qPrintable(setting.show(defaults))), manText(setting.meaning));
    }
    return text;
}

} // namespace config
