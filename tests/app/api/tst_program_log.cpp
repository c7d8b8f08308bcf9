// The real program, headless: its start-up text and its request log lines, read from its own
// standard output while a raw client talks to it. Argument: the path of the tolvane program.
#include "tst_server_support.h"

#include "raw_client.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <list>

namespace {

QString g_program; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Entry time (microseconds only when not all zero), elapsed time padded to 15, method padded to 7,
// [status], path and query.
const QRegularExpression kLogLine(QStringLiteral(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d\d[1-9]|\d[1-9]\d|[1-9]\d\d)? [ \d:.]{15} (\S+ *) \[(\d{3})\] (\S+)$)"));

} // namespace

class TestProgramLog : public QObject {
    Q_OBJECT
    // Each program's job store: never the user's, never shared with another program of the test.
    std::list<QTemporaryDir> m_stores;

    QProcessEnvironment environment(const testing::BackendFixture& backend) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TOLVANE_APPLICATION_KEY", backend.appKey);
        env.insert("TOLVANE_AUTH_BACKEND_HOST", backend.host);
        env.insert("TOLVANE_AUTH_BACKEND_CA_FILE", backend.caFile);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    // Starts the program and waits for its first line (the start-up text).
    QString start(QProcess& program, const testing::BackendFixture& backend, quint16 port) {
        QProcessEnvironment env = environment(backend);
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_stores.emplace_back().path());
        program.setProcessEnvironment(env);
        program.start(g_program, {"--headless", "--port", QString::number(port)});
        if (!program.waitForStarted(10000)) {
            return {};
        }
        // Other lines may come first; the start-up text is the first of its three forms.
        static const QRegularExpression startText(QStringLiteral(R"(^(Vornik SaaS Engine running on port |Error: Port |Error starting SaaS engine: ).*$)"),
                                                  QRegularExpression::MultilineOption);
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        QRegularExpressionMatch match;
        while (!(match = startText.match(QString::fromUtf8(out))).hasMatch() && clock.elapsed() < 30000 &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(200);
            out += program.readAllStandardOutput();
        }
        m_pending = QString::fromUtf8(out).mid(match.capturedEnd() + 1).toUtf8();
        return match.captured(0);
    }

    QByteArray m_pending;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QFile::exists(g_program), qPrintable("no program at " + g_program));
    }

    void requestLogOfTheRealProgram() {
        REQUIRE_BACKEND(backend);
        const QString key = testing::makeKey({"--token=" + testing::uniqueToken("ok-"), "--app-key=" + backend->appKey});
        const quint16 port = testing::freePort();
        QProcess program;
        QCOMPARE(start(program, *backend, port), QStringLiteral("Vornik SaaS Engine running on port %1").arg(port));

        const QByteArray keyHeader = "x-api-key: " + key.toLatin1() + "\r\n";
        // A URL to print with a user and password in it (nothing listens there: the download fails).
        const QByteArray nowhere = "127.0.0.1:" + QByteArray::number(testing::freePort());
        const QByteArray urlPrint =
            "/v1/print/url?url=http%3A%2F%2Fuser%3Asecret%40" + nowhere + "%2Fa.png&printer=P";
        const auto result =
            testing::exchange(port,
                              // The request without a key goes last: its 401 closes the connection.
                              {{"GET /status HTTP/1.1\r\nHost: localhost\r\n" + keyHeader + "\r\n" +
                                "GET /status?x=1 HTTP/1.1\r\nHost: localhost\r\n" + keyHeader + "\r\n" +
                                "OPTIONS /any HTTP/1.1\r\nHost: localhost\r\n\r\n" +
                                "GET /nope HTTP/1.1\r\nHost: localhost\r\n" + keyHeader + "\r\n" + "GET " +
                                urlPrint + " HTTP/1.1\r\nHost: localhost\r\n" + keyHeader + "\r\n" +
                                "GET /status HTTP/1.1\r\nHost: localhost\r\n\r\n"}},
                              6);
        QCOMPARE(result.answers.size(), 6);
        QTest::qWait(200);
        program.terminate();
        QVERIFY(program.waitForFinished(15000));
        const QByteArray out = m_pending + program.readAllStandardOutput();
        const QByteArray errors = program.readAllStandardError();

        QList<QStringList> entries;
        QStringList others;
        for (const QString& line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = kLogLine.match(line);
            if (match.hasMatch()) {
                entries.append({match.captured(2).trimmed(), match.captured(3), match.captured(4)});
            } else {
                others.append(line);
            }
        }
        QCOMPARE(entries, (QList<QStringList>{{"GET", "200", "/status"},
                                              {"GET", "200", "/status?x=1"},
                                              {"OPTIONS", "200", "/any"},
                                              {"GET", "404", "/nope"},
                                              {"GET", "200",
                                               "/v1/print/url?url=http://" + QString::fromLatin1(nowhere) +
                                                   "/a.png&printer=P"},
                                              {"GET", "401", "/status"}}));
        // The per-request key verdict is a debug message of "tolvane.auth": off by default.
        QVERIFY2(!out.contains("api key status"), out.constData());
        QVERIFY(!out.contains(key.toLatin1()) && !errors.contains(key.toLatin1()));
        QVERIFY(!out.contains("secret") && !errors.contains("secret"));
        QVERIFY(!out.contains(backend->appKey.toLatin1()) && !errors.contains(backend->appKey.toLatin1()));
    }

    // A second headless agent on a taken port says so and ends with status 1: it has nothing to
    // serve, and a service manager must see that it failed. The first one serves on.
    void secondProgramOnTheSamePort() {
        REQUIRE_BACKEND(backend);
        const quint16 port = testing::freePort();
        QProcess first;
        QCOMPARE(start(first, *backend, port), QStringLiteral("Vornik SaaS Engine running on port %1").arg(port));
        QProcess second;
        const QString text = start(second, *backend, port);
        QVERIFY2(
            QRegularExpression(QStringLiteral(R"(^Error: Port %1 is already in use \(.+\)\.$)").arg(port))
                .match(text)
                .hasMatch(),
            qPrintable(text));
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(15000));
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    g_program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    TestProgramLog test;
    return QTest::qExec(&test, 1, argv);
}
#include "tst_program_log.moc"
