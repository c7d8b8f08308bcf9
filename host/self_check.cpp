#include "self_check.h"

#include "app/config/settings_reader.h"
#include "print_service/job_store.h"
#include "runtime/logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <cups/cups.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace host {

namespace {

constexpr int kTotalMs = 20000;
constexpr int kBackendMs = 8000;
constexpr int kCupsMs = 5000;
constexpr int kPortProbeMs = 3000;

struct Line {
    bool passed;
    QString topic;
    QString text;
};

class Report {
public:
    void line(const Line& line) { this->line(line.passed, line.topic, line.text); }
    void line(bool passed, const QString& topic, const QString& text) {
        m_allPassed = m_allPassed && passed;
        // The one message handler writes it as a plain line on standard output, flushed at once.
        qCInfo(lcCheck).noquote() << (passed ? QStringLiteral("PASS ") : QStringLiteral("FAIL ")) + topic +
                                         QStringLiteral(": ") + text;
    }
    [[nodiscard]] bool allPassed() const { return m_allPassed; }

private:
    bool m_allPassed = true;
};

/// Runs the event loop until `reply` finishes or `timeoutMs` passes (then aborts it).
void await(QNetworkReply* reply, int timeoutMs) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer.start(std::max(timeoutMs, 1));
    if (!reply->isFinished()) {
        loop.exec();
    }
}

int remaining(const QDeadlineTimer& deadline, int cap) {
    return static_cast<int>(std::min<qint64>(cap, std::max<qint64>(deadline.remainingTime(), 1)));
}

void checkSettings(Report& report, const CommandLine& commandLine) {
    const runtime::Settings& settings = commandLine.settings;
    const QFileInfo file(settings.settingsFile);
    const QString missingWarning = settings.settingsFile + QStringLiteral(": cannot read it (no such file)");
    if (commandLine.settingsFileMissing) {
        report.line(false, QStringLiteral("settings file"),
                    settings.settingsFile + QStringLiteral(" does not exist (named by --config)"));
    } else if (!file.exists()) {
        report.line(true, QStringLiteral("settings file"),
                    settings.settingsFile + QStringLiteral(" (none; defaults and environment)"));
    } else {
        struct stat status {};
        const bool known = ::stat(QFile::encodeName(settings.settingsFile).constData(), &status) == 0;
        const uint octal = known ? status.st_mode & 0777U : 0777U;
        // Group and others get nothing: the file may hold the key, and whoever can change it can
        // point the agent at another backend.
        const bool privateFile = (octal & 0077U) == 0 && !commandLine.settingsFileRefused;
        QString why;
        if (commandLine.settingsFileRefused) {
            why = QStringLiteral("; it holds the application key and other users can read it, so the agent "
                                 "will not start; run: chmod 600 ");
        } else if (!privateFile) {
            why = QStringLiteral("; other users can reach it, run: chmod 600 ");
        }
        report.line(privateFile, QStringLiteral("settings file"),
                    QStringLiteral("%1 (mode %2%3)")
                        .arg(settings.settingsFile)
                        .arg(octal, 4, 8, QLatin1Char('0'))
                        .arg(why.isEmpty() ? QString() : why + settings.settingsFile));
    }
    for (const QString& warning : commandLine.warnings) {
        if (commandLine.settingsFileMissing && warning.startsWith(missingWarning)) {
            continue; // the settings file's own line said it
        }
        report.line(false, QStringLiteral("settings"), warning);
    }

    QString key = settings.applicationKey;
    if (key.isEmpty()) {
        report.line(false, QStringLiteral("application key"),
                    QStringLiteral("not set (applicationKey, TOLVANE_APPLICATION_KEY)"));
    } else {
        if (key.startsWith(QLatin1String("base64:"))) {
            key.remove(0, 7);
        }
        const auto decoded =
            QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const bool good = decoded && decoded.decoded.size() == 32;
        // Only the length is ever shown, never the key.
        report.line(
            good, QStringLiteral("application key"),
            good ? QStringLiteral("set, 32 bytes")
                 : QStringLiteral(
                       "does not decode to 32 bytes (expected \"base64:\" and the Base64 text of 32 bytes)"));
    }
    const QString topic = QStringLiteral("backend host");
    QString problem;
    if (settings.authBackendHost.isEmpty()) {
        report.line(false, topic, QStringLiteral("not set (authBackendHost, TOLVANE_AUTH_BACKEND_HOST)"));
    } else if (runtime::backendHost(settings.authBackendHost, &problem).isEmpty()) {
        report.line(false, topic, problem);
    } else {
        report.line(true, topic, settings.authBackendHost);
    }
}

/// The backend's extra certificate authorities, or why they cannot be used.
QList<QSslCertificate> readCaFile(const QString& path, QString* problem) {
    const QFileInfo file(path);
    if (!file.exists()) {
        *problem = QStringLiteral("the CA file %1 does not exist").arg(path);
        return {};
    }
    QFile pem(path);
    if (!file.isFile() || !pem.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("the CA file %1 cannot be read").arg(path);
        return {};
    }
    QList<QSslCertificate> certificates = QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        *problem = QStringLiteral("the CA file %1 holds no PEM certificate").arg(path);
    }
    return certificates;
}

void checkBackend(Report& report, const runtime::Settings& settings, const QDeadlineTimer& deadline) {
    const QString topic = QStringLiteral("backend");
    const QString host = runtime::backendHost(settings.authBackendHost);
    if (host.isEmpty()) {
        report.line(false, topic, QStringLiteral("not checked: no usable backend host"));
        return;
    }
    const QUrl url(QStringLiteral("https://") + host + QStringLiteral("/"), QUrl::StrictMode);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!settings.authBackendCaFile.isEmpty()) {
        QString problem;
        const QList<QSslCertificate> extra = readCaFile(settings.authBackendCaFile, &problem);
        if (extra.isEmpty()) {
            report.line(false, topic, problem);
            return;
        }
        tls.addCaCertificates(extra);
    }
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A plain GET of "/": it shows the TLS handshake and an HTTP answer, and carries no key or token.
    const std::unique_ptr<QNetworkReply> reply(network.get(request));
    await(reply.get(), remaining(deadline, kBackendMs));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QString where = url.host() + QLatin1Char(':') + QString::number(url.port(443));
    if (status.isValid()) {
        // Any HTTP answer proves the handshake; its status says nothing about keys (none was sent).
        report.line(true, topic,
                    QStringLiteral("%1 reachable over TLS; certificate valid for %2").arg(where, url.host()));
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        report.line(false, topic,
                    QStringLiteral("%1 did not answer within %2 s").arg(where).arg(kBackendMs / 1000));
    } else {
        report.line(false, topic,
                    QStringLiteral("%1 not reachable over TLS: %2").arg(where, reply->errorString()));
    }
}

/// Where libcups looks for the scheduler: a socket path or host:port.
QString cupsLocation() {
    const char* server = cupsServer();
    return server[0] == '/' ? QString::fromLocal8Bit(server)
                            : QStringLiteral("%1:%2").arg(QString::fromLocal8Bit(server)).arg(ippPort());
}

/// Blocking libcups calls, each bounded by kCupsMs; runs on a thread of its own (see runSelfCheck).
Line checkCups() {
    const QString topic = QStringLiteral("CUPS");
    const QString where = cupsLocation();
    int cancel = 0;
    http_t* http =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kCupsMs, &cancel);
    if (http == nullptr) {
        return {false, topic, QStringLiteral("the scheduler at %1 is not reachable").arg(where)};
    }
    const std::unique_ptr<http_t, void (*)(http_t*)> connection(http, httpClose);
    // Bounds every read of the answers below.
    httpSetTimeout(http, kCupsMs / 1000.0, nullptr, nullptr);
    // Something may take the connection without being a scheduler: ask it a real question first.
    ipp_t* answer = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_PRINTERS), "/");
    const ipp_status_t status = cupsLastError();
    ippDelete(answer);
    if (answer == nullptr ||
        (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)) {
        return {false, topic,
                QStringLiteral("%1 does not answer as a CUPS scheduler: %2")
                    .arg(where, status <= IPP_STATUS_OK_EVENTS_COMPLETE
                                    ? QStringLiteral("no answer within %1 s").arg(kCupsMs / 1000)
                                    : QString::fromUtf8(cupsLastErrorString()))};
    }
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http, &dests);
    // The default as this user sees it: lpoptions first, then the scheduler's.
    const cups_dest_t* fallback = cupsGetDest(nullptr, nullptr, count, dests);
    QString defaultText = QStringLiteral("no default printer");
    if (fallback != nullptr) {
        const char* info = cupsGetOption("printer-info", fallback->num_options, fallback->options);
        defaultText = QStringLiteral("default %1").arg(QString::fromUtf8(fallback->name));
        if (info != nullptr && *info != '\0') {
            defaultText += QStringLiteral(" (\"%1\")").arg(QString::fromUtf8(info));
        }
    }
    cupsFreeDests(count, dests);
    return {true, topic,
            QStringLiteral("the scheduler at %1 answers: %2 printer%3, %4")
                .arg(where)
                .arg(count)
                .arg(count == 1 ? QString() : QStringLiteral("s"), defaultText)};
}

void checkPort(Report& report, quint16 port, const QDeadlineTimer& deadline) {
    const QString topic = QStringLiteral("port %1").arg(port);
    {
        QTcpServer probe;
        // The agent listens on every IPv4 interface; probe the same.
        if (probe.listen(QHostAddress::AnyIPv4, port)) {
            report.line(true, topic, QStringLiteral("free"));
            return;
        }
        if (probe.serverError() != QAbstractSocket::AddressInUseError) {
            report.line(false, topic, QStringLiteral("cannot listen: %1").arg(probe.errorString()));
            return;
        }
    }
    // Taken: a running agent answers /status (401 without a key) with its engine header.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(port)));
    const std::unique_ptr<QNetworkReply> reply(network.get(request));
    await(reply.get(), remaining(deadline, kPortProbeMs));
    if (reply->hasRawHeader("X-Vornik-Engine")) {
        report.line(true, topic, QStringLiteral("held by a running Tolvane agent"));
    } else {
        report.line(false, topic, QStringLiteral("in use by another program (not a Tolvane agent)"));
    }
}

// Opening it is what a start does: a store that a running agent holds is in order.
void checkJobStore(Report& report, const runtime::Settings& settings) {
    const QString topic = QStringLiteral("job store");
    const JobStore store({config::jobStoreFile(settings, QProcessEnvironment::systemEnvironment())});
    if (store.heldByAnotherAgent()) {
        report.line(true, topic, QStringLiteral("%1, held by a running Tolvane agent").arg(store.path()));
    } else if (store.status() != JobStore::Status::Writable) {
        report.line(false, topic, store.problem());
    } else {
        const QString moved =
            store.movedAsideTo().isEmpty()
                ? QString()
                : QStringLiteral("; a damaged file was moved aside to ") + store.movedAsideTo();
        report.line(true, topic,
                    QStringLiteral("%1, %2 jobs%3").arg(store.path()).arg(store.count()).arg(moved));
    }
}

} // namespace

int runSelfCheck(int argc, char** argv, const CommandLine& commandLine) {
    const QDeadlineTimer deadline(kTotalMs);
    QCoreApplication application(argc, argv);
    // libcups blocks; it asks the scheduler on a thread of its own while the backend is checked,
    // so a scheduler that never answers cannot hold the whole check past its time limit.
    auto cupsLine = std::make_shared<std::promise<Line>>();
    std::future<Line> cupsAnswer = cupsLine->get_future();
    std::thread([cupsLine] { cupsLine->set_value(checkCups()); }).detach();

    Report report;
    checkSettings(report, commandLine);
    checkBackend(report, commandLine.settings, deadline);
    const auto cupsWait =
        std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime() - kPortProbeMs - 500, 0));
    const bool cupsAnswered = cupsAnswer.wait_for(cupsWait) == std::future_status::ready;
    report.line(cupsAnswered
                    ? cupsAnswer.get()
                    : Line{false, QStringLiteral("CUPS"),
                           QStringLiteral("the scheduler at %1 did not answer in time").arg(cupsLocation())});
    checkJobStore(report, commandLine.settings);
    checkPort(report, commandLine.settings.port, deadline);
    const int code = report.allPassed() ? 0 : 1;
    if (!cupsAnswered) {
        // The CUPS thread is still blocked in libcups: end without waiting for it.
        std::fflush(stdout);
        std::_Exit(code);
    }
    return code;
}

} // namespace host
