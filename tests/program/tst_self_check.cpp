// `tolvane --check` against the private CUPS scheduler and the HTTPS backend stub: one line per
// check, exit 0 only when all pass, the failing line named, no secret printed, within 20 s.

#include "process_signal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Set once by main() from the first argument, before any test runs, and read by both tests each
// time they start the program.
QString g_program; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Asks for port 0, so the kernel picks an unused port, and reads back its number. The probe closes
// on return, so the number is not reserved: a caller binds it, hands it to the program, or uses it
// as an address where nobody listens.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// Who holds the port under test while `--check` runs; check() sets up the holder before it starts
// the program.
enum class PortUse { Free, OtherProgram, Agent };

} // namespace

// Lets the enum travel through the QVariant-based columns of addColumn and QFETCH. The macro has
// to stand at global scope, hence outside the unnamed namespace.
Q_DECLARE_METATYPE(PortUse)

class TestSelfCheck : public QObject {
    Q_OBJECT

    QProcessEnvironment m_base;

private Q_SLOTS:
    // Builds m_base, the environment each test copies before changing it. Qt Test runs this first,
    // and a failure or skip here keeps the test functions from running at all.
    void initTestCase() {
        m_base = QProcessEnvironment::systemEnvironment();
        const QString host = m_base.value(QStringLiteral("TOLVANE_TEST_BACKEND_HOST"));
        const QString cups = m_base.value(QStringLiteral("CUPS_SERVER"));
        if (host.isEmpty() || cups.isEmpty()) {
            const char* why = "needs the CUPS and backend fixtures (tests/fixtures/*/start.sh)";
            // On CI missing fixtures are a failure, since a skip there would look like a run that
            // found nothing wrong. On a developer's machine they only skip.
            if (m_base.value(QStringLiteral("CI")) == u"true") {
                QFAIL(why);
            }
            QSKIP(why);
        }
        // The fixtures export their values under TOLVANE_TEST_ names; here they are copied to the
        // names the program itself reads, so a row that changes nothing runs against working
        // fixtures.
        m_base.insert(QStringLiteral("TOLVANE_APPLICATION_KEY"),
                      m_base.value(QStringLiteral("TOLVANE_TEST_APP_KEY")));
        m_base.insert(QStringLiteral("TOLVANE_AUTH_BACKEND_HOST"), host);
        m_base.insert(QStringLiteral("TOLVANE_AUTH_BACKEND_CA_FILE"),
                      m_base.value(QStringLiteral("TOLVANE_TEST_BACKEND_CA")));
    }

    // Ports and the temporary folder are known only once check() runs, so rows carry placeholders:
    // %1 for the tested port, %config% for the folder, %silent% for the mute server. A new
    // placeholder must also be filled in there.
    void check_data() {
        // NAME=VALUE over the fixtures'; NAME= removes; --option=VALUE goes to the command line
        QTest::addColumn<QStringList>("environment");
        // Written when not empty; mode 0644 when it starts with ';'. %key%: the fixtures' application key.
        QTest::addColumn<QByteArray>("settingsFile");
        QTest::addColumn<PortUse>("portUse");
        // Starts are enough here because check() compares with startsWith, so a row can leave the
        // tail of a message open. The number of FAIL lines must match exactly.
        QTest::addColumn<QStringList>("failing"); // the FAIL lines' starts, in order; empty: all pass
        // Compared as a whole line, unlike the failing column, and only %1 is filled in.
        QTest::addColumn<QString>("expected");    // a line that must be there

        // The probe behind this number is already closed, so a connection to it is refused at
        // once. Both "down" rows use it.
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(freePort());
        const QString backend = m_base.value(QStringLiteral("TOLVANE_TEST_BACKEND_HOST"));
        const QStringList none;
        // The %1 stays literal in the row. With port 40123 check() looks for the line "PASS port
        // 40123: free".
        QTest::newRow("all good") << none << QByteArray() << PortUse::Free << none << "PASS port %1: free";
        QTest::newRow("port held by a running agent") << none << QByteArray() << PortUse::Agent << none
                                                      << "PASS port %1: held by a running Tolvane agent";
        QTest::newRow("port taken by another program")
            << none << QByteArray() << PortUse::OtherProgram
            << QStringList{"FAIL port %1: in use by another program"} << "";
        QTest::newRow("backend down")
            << QStringList{"TOLVANE_AUTH_BACKEND_HOST=" + closed} << QByteArray() << PortUse::Free
            << QStringList{"FAIL backend: " + closed + " not reachable over TLS"} << "";
        // The empty value removes the variable that initTestCase set. The expected text stops
        // after the check's name, so the wording of the TLS error is not pinned down.
        QTest::newRow("backend CA not given") << QStringList{"TOLVANE_AUTH_BACKEND_CA_FILE="} << QByteArray()
                                              << PortUse::Free << QStringList{"FAIL backend: "} << "";
        QTest::newRow("backend CA file missing")
            << QStringList{"TOLVANE_AUTH_BACKEND_CA_FILE=/nonexistent/ca.pem"} << QByteArray()
            << PortUse::Free << QStringList{"FAIL backend: the CA file /nonexistent/ca.pem does not exist"}
            << "";
        // The settings file doubles as the CA file: it exists and can be read but holds no
        // certificate. It does not start with ';', so it gets mode 0600 and adds no failure of its
        // own.
        QTest::newRow("backend CA file without a certificate")
            << QStringList{"TOLVANE_AUTH_BACKEND_CA_FILE=%config%/tolvane/tolvane.ini"}
            << QByteArray("backendTimeoutMs=5000\n") << PortUse::Free
            << QStringList{"FAIL backend: the CA file %config%/tolvane/tolvane.ini holds no PEM certificate"}
            << "";
        // Scheme and closing slash must both be gone from the reported host, which equals the
        // plain value the fixtures gave.
        QTest::newRow("backend as an https address: its host")
            << QStringList{"TOLVANE_AUTH_BACKEND_HOST=https://" + backend + "/"} << QByteArray()
            << PortUse::Free << none << "PASS backend host: " + backend;
        // Two failures from one bad value: without a usable host the backend check has nothing to
        // connect to, yet it still prints its line, so the number of lines holds.
        QTest::newRow("backend as an http address")
            << QStringList{"TOLVANE_AUTH_BACKEND_HOST=http://" + backend} << QByteArray() << PortUse::Free
            << QStringList{"FAIL backend host: \"http://" + backend + "\" is not an https:// address",
                           "FAIL backend: not checked"}
            << "";
        QTest::newRow("CUPS down") << QStringList{"CUPS_SERVER=" + closed} << QByteArray() << PortUse::Free
                                   << QStringList{"FAIL CUPS: the scheduler at " + closed +
                                                  " is not reachable"}
                                   << "";
        // Takes the connection and never answers: the check still ends in time.
        QTest::newRow("CUPS silent") << QStringList{"CUPS_SERVER=%silent%"} << QByteArray() << PortUse::Free
                                     << QStringList{"FAIL CUPS: %silent% does not answer as a CUPS scheduler"}
                                     << "";
        // The message speaks of the length only. check() takes the key it searches the output for
        // from the row's environment, so this malformed value must not be printed either.
        QTest::newRow("key malformed")
            << QStringList{"TOLVANE_APPLICATION_KEY=base64:c2hvcnQta2V5"} << QByteArray() << PortUse::Free
            << QStringList{"FAIL application key: does not decode to 32 bytes"} << "";
        // The leading ';' makes check() write the file with mode 0644. It holds no key here and is
        // still reported.
        QTest::newRow("settings file others can read")
            << none << QByteArray("; shared\nbackendTimeoutMs=5000\n") << PortUse::Free
            << QStringList{"FAIL settings file: "} << "";
        // The agent refuses to start on it; the check says so on the file's line and goes on.
        QTest::newRow("settings file with the key, others can read")
            << QStringList{"TOLVANE_APPLICATION_KEY="} << QByteArray("; shared\napplicationKey=%key%\n")
            << PortUse::Free
            << QStringList{"FAIL settings file: %config%/tolvane/tolvane.ini (mode 0644; it holds the "
                           "application "
                           "key and other users can read it, so the agent will not start; run: chmod 600 "
                           "%config%/tolvane/tolvane.ini"}
            << "PASS application key: set, 32 bytes";
        // check() gives `--port` on the command line too, and just one FAIL is expected, so the
        // bad value must not spoil the port line as well.
        QTest::newRow("bad value in the settings file")
            << none << QByteArray("port=none\n") << PortUse::Free << QStringList{"FAIL settings: "} << "";
        // Typos in the two settings that keep strangers out: named, with the setting meant.
        QTest::newRow("origin typo in the settings file")
            << none << QByteArray("allowedOrigin=https://shop.example\n") << PortUse::Free
            << QStringList{"FAIL settings: %config%/tolvane/tolvane.ini: unknown setting 'allowedOrigin' "
                           "(did you mean "
                           "'allowedOrigins'?)"}
            << "";
        QTest::newRow("address typo in the settings file")
            << none << QByteArray("listenAdresses=127.0.0.1\n") << PortUse::Free
            << QStringList{"FAIL settings: %config%/tolvane/tolvane.ini: unknown setting 'listenAdresses' "
                           "(did you "
                           "mean 'listenAddresses'?)"}
            << "";
        // A typo in a variable is reported in the variable's own spelling, with "environment" in
        // the place where the file's path stands in the rows above.
        QTest::newRow("typo in the environment")
            << QStringList{"TOLVANE_ALLOWED_ORIGIN=https://shop.example"} << QByteArray() << PortUse::Free
            << QStringList{"FAIL settings: environment: unknown setting 'TOLVANE_ALLOWED_ORIGIN' (did you "
                           "mean "
                           "'TOLVANE_ALLOWED_ORIGINS'?)"}
            << "";
        // Becomes the two arguments `--config` and the path. No file is written for this row, so
        // the missing one is the only thing to report.
        QTest::newRow("named settings file missing: one line")
            << QStringList{"--config=%config%/absent.ini"} << QByteArray() << PortUse::Free
            << QStringList{"FAIL settings file: %config%/absent.ini does not exist (named by --config)"}
            << "";
        // section() keeps what precedes the first colon, so for "localhost:8443" the certificate
        // is reported valid for "localhost", while the address keeps its port.
        QTest::newRow("backend line says what it proved")
            << none << QByteArray() << PortUse::Free << none
            << "PASS backend: " + backend + " reachable over TLS; certificate valid for " +
                   backend.section(QLatin1Char(':'), 0, 0);
        QTest::newRow("bad number in the environment")
            << QStringList{"TOLVANE_BACKEND_TIMEOUT_MS=soon"} << QByteArray() << PortUse::Free
            << QStringList{"FAIL settings: environment: TOLVANE_BACKEND_TIMEOUT_MS"} << "";
    }
    // Runs one row: builds a private environment, settings file and port holder, runs `--check` to
    // its end, stops the agent if there is one, then judges the output, the exit code and the
    // time.
    void check() {
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, settingsFile);
        QFETCH(PortUse, portUse);
        QFETCH(QStringList, failing);
        QFETCH(QString, expected);

        // Declared before the servers and processes, so it is destroyed after them and the folder
        // outlives anything that still uses it.
        QTemporaryDir config;
        QProcessEnvironment env = m_base;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        // The job store too: never the user's, never shared with another run.
        env.insert(QStringLiteral("XDG_STATE_HOME"), config.path() + QStringLiteral("/state"));
        QTcpServer silent; // the kernel accepts its connections; nobody reads or answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString silentAddress = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        // Takes its text by value because replace() edits in place; the row's own string stays as
        // it was.
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("%silent%"), silentAddress)
                .replace(QStringLiteral("%config%"), config.path());
        };
        // %1 is left alone here, as the port is picked further down.
        for (QString& line : failing) {
            line = fill(line);
        }
        const QString appKey = m_base.value(QStringLiteral("TOLVANE_APPLICATION_KEY"));
        settingsFile.replace("%key%", appKey.toUtf8());
        QStringList arguments;
        // Splits at the first '=' only, so a value may contain more of them, as Base64 padding
        // does.
        for (const QString& entry : environment) {
            const QString name = entry.section(QLatin1Char('='), 0, 0);
            const QString value = fill(entry.section(QLatin1Char('='), 1));
            // An option never reaches the environment; name and value go to the program as two
            // separate arguments.
            if (name.startsWith(u"--")) {
                arguments << name << value;
                continue;
            }
            // Removing differs from setting to "": the program must see the variable as absent.
            value.isEmpty() ? env.remove(name) : env.insert(name, value);
        }
        // The file object closes at the end of this block, which flushes the text to disk before
        // any process reads it.
        if (!settingsFile.isEmpty()) {
            QVERIFY(QDir(config.path()).mkdir(QStringLiteral("tolvane")));
            QFile file(config.filePath(QStringLiteral("tolvane/tolvane.ini")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settingsFile);
            const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
            // Both modes are set explicitly, so the umask of whoever runs the test cannot change
            // what a row means.
            file.setPermissions(settingsFile.startsWith(';')
                                    ? owner | QFileDevice::ReadGroup | QFileDevice::ReadOther
                                    : owner);
        }

        const quint16 port = freePort();
        QTcpServer other;
        QProcess agent;
        if (portUse == PortUse::OtherProgram) {
            // The server lives until the function ends, so the port stays taken for the whole run
            // of `--check`.
            QVERIFY(other.listen(QHostAddress::AnyIPv4, port));
        } else if (portUse == PortUse::Agent) {
            // The agent gets the same environment as the check, and so the same settings and state
            // folders.
            agent.setProcessEnvironment(env);
            agent.start(g_program,
                        {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
            QVERIFY(agent.waitForStarted());
            QByteArray started;
            // Each read takes the bytes out of the process's buffer, so they are gathered in
            // `started`; otherwise a message arriving in two pieces would be missed. Only after it
            // does the agent hold the port.
            QTRY_VERIFY_WITH_TIMEOUT((started += agent.readAllStandardOutput()).contains("running on port"),
                                     15000);
        }

        QProcess check;
        check.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        check.start(g_program,
                    QStringList{QStringLiteral("--check"), QStringLiteral("--port"), QString::number(port)} +
                        arguments);
        // Waits longer than the 20 s allowed, so a run of 25 s, say, ends normally and fails below
        // with its time shown.
        QVERIFY(check.waitForFinished(30000));
        // Taken before the agent is stopped, so its shutdown does not count against the check.
        const qint64 elapsed = clock.elapsed();
        // Comes before the verdicts because a failing QVERIFY leaves the function at once, and the
        // QProcess destructor would then kill the agent instead of letting it end on SIGTERM. In
        // rows without an agent the state is NotRunning and nothing happens.
        if (agent.state() != QProcess::NotRunning) {
            testing::signalProcess(agent, SIGTERM);
            agent.waitForFinished(15000);
        }
        const QString output = QString::fromUtf8(check.readAllStandardOutput());
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Standard error is joined in, so the search for secrets covers both streams and a failure
        // message shows everything the program said.
        const QByteArray shown = output.toUtf8() + check.readAllStandardError();

        QVERIFY2(elapsed < 20000, QByteArray::number(elapsed).constData());
        // One line per check, each a verdict; the failing one (if any) alone fails.
        QVERIFY2(lines.size() >= 6, shown.constData());
        const QStringList fails = lines.filter(QRegularExpression(QStringLiteral("^FAIL ")));
        // Counts the lines of the right form and compares with all lines, so a single stray line,
        // such as a warning on standard output, fails the row.
        QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^(PASS|FAIL) [^:]+: "))).size() ==
                     lines.size(),
                 shown.constData());
        // Must precede the loop: it catches failures the row did not expect and keeps fails[i]
        // within range.
        QVERIFY2(fails.size() == failing.size(), shown.constData());
        for (qsizetype i = 0; i < failing.size(); ++i) {
            // arg() is called only when there is a %1, since Qt prints a warning when the marker
            // is absent.
            const QString line = failing[i].contains(u"%1") ? failing[i].arg(port) : failing[i];
            QVERIFY2(fails[i].startsWith(line), shown.constData());
        }
        QCOMPARE(check.exitCode(), failing.isEmpty() ? 0 : 1);
        if (!expected.isEmpty()) {
            QVERIFY2(lines.contains(expected.contains(u"%1") ? expected.arg(port) : expected),
                     shown.constData());
        }
        // In rows that do not break CUPS its check must still pass, which shows that one failure
        // does not stop the others. MultilineOption lets ^ match at the start of each line, and
        // `printers?` accepts both "1 printer" and "2 printers".
        if (failing.filter(QStringLiteral("FAIL CUPS")).isEmpty()) {
            QVERIFY2(output.contains(QRegularExpression(
                         QStringLiteral("^PASS CUPS: .* answers: \\d+ printers?, (default|no default)"),
                         QRegularExpression::MultilineOption)),
                     shown.constData());
        }
        // Never a secret: neither the key's text nor its Base64 body.
        const QString key = env.value(QStringLiteral("TOLVANE_APPLICATION_KEY"), appKey);
        // An empty key would be found in any output. When the row removed the variable, the
        // fixtures' key is used instead, which covers the row that puts it in the settings file.
        // The body is what follows the first colon, so a key needs a prefix such as "base64:".
        QVERIFY(!key.isEmpty());
        QVERIFY2(!shown.contains(key.toUtf8()) && !shown.contains(key.section(QLatin1Char(':'), 1).toUtf8()),
                 shown.constData());
    }

    // The backend request of the check carries no key and no token.
    void backendRequestCarriesNoSecret() {
        // The backend stub's record of requests, one JSON object per line. This run's request is
        // taken from the last line, so nothing else may call the stub in the meantime.
        const QString log =
            m_base.value(QStringLiteral("TOLVANE_TEST_BACKEND_DIR")) + QStringLiteral("/requests.log");
        QProcess check;
        QProcessEnvironment env = m_base;
        QTemporaryDir config;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        // The job store too: never the user's, never shared with another run.
        env.insert(QStringLiteral("XDG_STATE_HOME"), config.path() + QStringLiteral("/state"));
        check.setProcessEnvironment(env);
        check.start(g_program,
                    {QStringLiteral("--check"), QStringLiteral("--port"), QString::number(freePort())});
        QVERIFY(check.waitForFinished(30000));
        // Exit 0 means that the backend check passed too, so its request was made before the log
        // is read.
        QCOMPARE(check.exitCode(), 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // trimmed() drops the final newline; without it split() would end with an empty entry and
        // last() would return that.
        const QList<QByteArray> entries = file.readAll().trimmed().split('\n');
        const QJsonObject last = QJsonDocument::fromJson(entries.last()).object();
        QCOMPARE(last.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(last.value(QStringLiteral("body")).toString(), QString());
        for (const QJsonValue& header : last.value(QStringLiteral("headers")).toArray()) {
            // Each header is an array with its name first. Names are compared in lower case
            // because HTTP ignores their case.
            const QString name = header.toArray().at(0).toString().toLower();
            QVERIFY2(name != u"x-api-key" && name != u"authorization" && name != u"cookie", qPrintable(name));
        }
    }
};

// Takes the program's path as first argument, ahead of the usual Qt Test options, and returns 2
// without it.
int main(int argc, char** argv) {
    if (argc < 2) {
        qCritical("usage: tst_self_check PATH_TO_TOLVANE [test options]");
        return 2;
    }
    g_program = QString::fromLocal8Bit(argv[1]);
    QCoreApplication app(argc, argv);
    TestSelfCheck test;
    // Moves the test's own name over the program path, so Qt Test gets an ordinary argument list:
    // `tst tolvane -v2` becomes `tst -v2`.
    argv[1] = argv[0];
    return QTest::qExec(&test, argc - 1, argv + 1);
}

#include "tst_self_check.moc"
