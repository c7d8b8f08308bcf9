#pragma once

// Runs the real program headless against the private CUPS scheduler and the HTTPS backend stub,
// and talks to it over HTTP like a web application would.

#include "process_signal.h"

#include <QApplication>
#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <functional>

namespace e2e {

using Json = nlohmann::ordered_json;

/// Fails under CI, skips elsewhere, when a fixture's variables are missing.
#define REQUIRE_E2E_FIXTURES()                                                                               \
    do {                                                                                                     \
        const QString missing = e2e::missingFixtureVariables();                                              \
        if (!missing.isEmpty()) {                                                                            \
            const QByteArray text =                                                                          \
                ("Fixture variables not set: " + missing +                                                   \
                 " (start tests/fixtures/cups and tests/fixtures/backend, or run scripts/test)")             \
                    .toUtf8();                                                                               \
            if (qEnvironmentVariable("CI") == QLatin1String("true")) {                                       \
                QFAIL(text.constData());                                                                     \
            }                                                                                                \
            QSKIP(text.constData());                                                                         \
        }                                                                                                    \
    } while (false)

/// Compares two JSON values (or a JSON value and what converts to one) by their text.
#define QCOMPARE_JSON(actual, expected)                                                                      \
    QCOMPARE(QString::fromStdString(e2e::Json(actual).dump()),                                               \
             QString::fromStdString(e2e::Json(expected).dump()))

inline QString missingFixtureVariables() {
    QStringList missing;
    for (const char* name : {"CUPS_SERVER", "TOLVANE_TEST_CUPS_DIR", "TOLVANE_TEST_APP_KEY",
                             "TOLVANE_TEST_BACKEND_HOST", "TOLVANE_TEST_BACKEND_CA"}) {
        if (qEnvironmentVariableIsEmpty(name)) {
            missing << QString::fromLatin1(name);
        }
    }
    return missing.join(QStringLiteral(", "));
}

/// A figure in kB from /proc/PID/status ("VmRSS", "VmHWM"); -1 when absent.
inline qint64 statusKb(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct HttpReply {
    int status = 0; ///< 0 when no HTTP answer came
    QByteArray body;
    QString error;
    QList<QNetworkReply::RawHeaderPair> headers;

    [[nodiscard]] Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
};

inline HttpReply toHttpReply(QNetworkReply* reply) {
    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    if (reply->error() != QNetworkReply::NoError && result.status == 0) {
        result.error = reply->errorString();
    }
    return result;
}

/// One request, waited for with a time limit (the test process has no UI to keep alive).
inline HttpReply fetch(QNetworkAccessManager& manager, const QByteArray& method, const QString& url,
                       const QByteArray& apiKey = {}, const QByteArray& body = {}, int timeoutMs = 60000) {
    QNetworkRequest request{QUrl(url)};
    if (!apiKey.isEmpty()) {
        request.setRawHeader("x-api-key", apiKey);
    }
    if (!body.isEmpty() || method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        loop.exec();
    }
    if (!reply->isFinished()) {
        reply->abort();
    }
    HttpReply result = toHttpReply(reply);
    delete reply;
    return result;
}

/// An API key for `token`, made with PHP's openssl the way the hosted service makes them.
inline QByteArray makeApiKey(const QString& token) {
    QProcess php;
    php.start(QStringLiteral("php"), {QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/keys/make-key.php"),
                                      QStringLiteral("--token=") + token});
    if (!php.waitForFinished(30000) || php.exitCode() != 0) {
        qWarning("make-key.php failed: %s", php.readAllStandardError().constData());
        return {};
    }
    return php.readAllStandardOutput().trimmed();
}

/// A token the backend stub accepts (any token beginning "ok-").
inline QString validToken() {
    return QStringLiteral("ok-e2e-print");
}

/// The program, started headless on a free port with the fixtures' settings and a private HOME.
class Agent {
public:
    Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    ~Agent() { stop(); }

    /// Starts the program and waits until it answers HTTP. `environment` is added last; `port` 0
    /// takes a free one.
    bool start(const QString& program, const QHash<QString, QString>& environment = {}, quint16 port = 0) {
        m_port = port != 0 ? port : freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("CUPS_SERVERROOT"), m_home.path());
        env.insert(QStringLiteral("TOLVANE_APPLICATION_KEY"), qEnvironmentVariable("TOLVANE_TEST_APP_KEY"));
        env.insert(QStringLiteral("TOLVANE_AUTH_BACKEND_HOST"),
                   qEnvironmentVariable("TOLVANE_TEST_BACKEND_HOST"));
        env.insert(QStringLiteral("TOLVANE_AUTH_BACKEND_CA_FILE"),
                   qEnvironmentVariable("TOLVANE_TEST_BACKEND_CA"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The job store lives under the private HOME unless a test names another.
        env.remove(QStringLiteral("XDG_STATE_HOME"));
        env.remove(QStringLiteral("LPDEST"));
        env.remove(QStringLiteral("PRINTER"));
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            env.insert(it.key(), it.value());
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, &m_process,
                         [this] { m_output += m_process.readAll(); });
        m_process.start(program,
                        {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(m_port)});
        if (!m_process.waitForStarted(10000)) {
            return false;
        }
        QNetworkAccessManager manager;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && m_process.state() == QProcess::Running) {
            if (fetch(manager, "GET", url(QStringLiteral("/status")), {}, {}, 2000).status != 0) {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }

    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    /// Sends `signal` (e.g. SIGTERM) to the program.
    void signal(int signal) { testing::signalProcess(m_process, signal); }
    /// Waits up to `ms` for the program to end; true when it ended on its own with status 0.
    bool endsCleanly(int ms) {
        // waitForFinished() is false for a process that has already ended, which a quick stop can.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.waitForFinished(ms);
        }
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

    /// Waits up to `ms` for the program to end on its own; its exit status, or -1 when it still
    /// runs or crashed.
    int endedWith(int ms) {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.waitForFinished(ms);
        }
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
                   ? m_process.exitCode()
                   : -1;
    }

    [[nodiscard]] QString url(const QString& pathAndQuery) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery);
    }
    /// Everything the program wrote so far (standard output and error).
    QString output() {
        m_output += m_process.readAll();
        return QString::fromUtf8(m_output);
    }
    [[nodiscard]] QString home() const { return m_home.path(); }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

struct StreamEvent {
    QByteArray id;
    QByteArray type;
    Json data;
};

/// One GET /v1/events read over a raw socket, events parsed as they arrive.
class EventStream {
public:
    EventStream(quint16 port, const QByteArray& apiKey, const QByteArray& lastEventId = {}) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { read(); });
        QByteArray request =
            "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nx-api-key: " +
            apiKey + "\r\n";
        if (!lastEventId.isEmpty()) {
            request += "Last-Event-ID: " + lastEventId + "\r\n";
        }
        m_socket.write(request + "\r\n");
    }

    /// Waits for the head; the HTTP status (0 when none came).
    int status(int timeoutMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (m_status == 0 && clock.elapsed() < timeoutMs) {
            QTest::qWait(20);
        }
        return m_status;
    }
    [[nodiscard]] const QList<StreamEvent>& events() const { return m_events; }
    [[nodiscard]] QByteArray body() const { return m_body; }

    /// Waits until an event matches; its index, or -1.
    int waitFor(const std::function<bool(const StreamEvent&)>& match, int timeoutMs = 20000, int from = 0) {
        QElapsedTimer clock;
        clock.start();
        while (true) {
            for (int i = from; i < m_events.size(); ++i) {
                if (match(m_events[i])) {
                    return i;
                }
            }
            if (clock.elapsed() > timeoutMs) {
                return -1;
            }
            QTest::qWait(50);
        }
    }

    /// The states of one job's events, in arrival order, each with its reasons ("held/job-incoming").
    [[nodiscard]] QStringList jobStates(int jobId) const {
        QStringList states;
        for (const StreamEvent& event : m_events) {
            if (event.type == "job" && event.data.value("jobId", 0) == jobId) {
                QString state = QString::fromStdString(event.data.value("state", std::string()));
                for (const Json& reason : event.data["reasons"]) {
                    state += u'/' + QString::fromStdString(reason.get<std::string>());
                }
                states << state;
            }
        }
        return states;
    }

private:
    void read() {
        m_raw += m_socket.readAll();
        if (m_status == 0) {
            const qsizetype end = m_raw.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QList<QByteArray> statusLine = m_raw.left(m_raw.indexOf("\r\n")).split(' ');
            m_status = statusLine.size() > 1 ? statusLine[1].toInt() : -1;
            m_raw.remove(0, end + 4);
        }
        m_body += m_raw;
        qsizetype end = 0;
        while ((end = m_raw.indexOf("\n\n")) >= 0) {
            const QByteArray block = m_raw.left(end);
            m_raw.remove(0, end + 2);
            StreamEvent event;
            QByteArray data;
            for (const QByteArray& line : block.split('\n')) {
                if (line.startsWith("id: ")) {
                    event.id = line.mid(4);
                } else if (line.startsWith("event: ")) {
                    event.type = line.mid(7);
                } else if (line.startsWith("data: ")) {
                    data += line.mid(6);
                }
            }
            if (!event.type.isEmpty()) {
                event.data = Json::parse(data.toStdString(), nullptr, false);
                m_events.append(std::move(event));
            }
        }
    }

    QTcpSocket m_socket;
    QByteArray m_raw;
    QByteArray m_body;
    int m_status = 0;
    QList<StreamEvent> m_events;
};

/// A channel value as ordered JSON, for comparing with what the HTTP answer holds.
inline Json toJson(const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Integer:
        return value.toInteger();
    case QCborValue::Double:
        return value.toDouble();
    case QCborValue::True:
        return true;
    case QCborValue::False:
        return false;
    case QCborValue::String:
        return value.toString().toStdString();
    case QCborValue::Array: {
        Json list = Json::array();
        for (const QCborValue& element : value.toArray()) {
            list.push_back(toJson(element));
        }
        return list;
    }
    case QCborValue::Map: {
        Json map = Json::object();
        const QCborMap entries = value.toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            map[it.key().toString().toStdString()] = toJson(it.value());
        }
        return map;
    }
    default:
        return nullptr;
    }
}

/// The tests' main: argv[1] is the program under test, the rest goes to QTest.
/// CTest's SKIP_RETURN_CODE: a test that cannot run its subject says so instead of passing.
inline constexpr int kSkipped = 77;

/// Runs the test against the program named first on the command line. Without the fixtures (or
/// when `cannotRun` names a reason) it runs nothing and returns kSkipped; under CI that is a failure.
template <typename Test> int runWithProgram(int argc, char** argv, const QString& cannotRun = {}) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH_TO_TOLVANE [test options]\n", argv[0]);
        return 2;
    }
    const QString missing = missingFixtureVariables();
    const QString reason =
        !missing.isEmpty() ? QStringLiteral("fixture variables not set: ") + missing : cannotRun;
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(reason));
        return qEnvironmentVariable("CI") == QLatin1String("true") ? 1 : kSkipped;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    argv[1] = argv[0];
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Test test(program);
    return QTest::qExec(&test, argc - 1, argv + 1);
}

} // namespace e2e
