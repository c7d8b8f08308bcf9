// The real program, as a user starts it: headless and with a window, ended by a signal.

#include "process_signal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
QString g_program; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Port 0 lets the system choose an unused port. The probe closes when the function returns, which
// leaves the port free for the program to bind but does not reserve it, so callers ask for it
// shortly before use. A failed listen gives 0.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

/// Whether something on the loopback answers a CORS pre-flight on `port` with 200.
bool answersOn(quint16 port) {
    // No key is sent, so this works whatever the agent's set-up and serves as the "is it up" poll
    // of the tests below. A refused connection gives false, which portChangeInTheWindow also uses
    // to see that the old port was given up.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000)) {
        return false;
    }
    socket.write("OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // Only the status line matters, so reading stops at the first line end. It may arrive in
    // pieces, hence the accumulation; silence for 5 s or a closed connection ends the loop too,
    // and what came is judged as it is.
    while (!answer.contains("\r\n") && socket.waitForReadyRead(5000)) {
        answer += socket.readAll();
    }
    return answer.startsWith("HTTP/1.1 200");
}

/// Runs xdotool (pointer and keys through XTEST, as a person's would arrive); its output.
QByteArray xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // False here also covers a tool that could not be started. The limit matters for `--sync`
    // calls, which block until the window appears or changes; after the kill, the second wait
    // reaps the child before its QProcess is destroyed. Callers see an empty answer in either
    // case.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

// Looks at every fourth pixel of every fourth row, one in sixteen: a 1440 × 900 image costs 360 ×
// 225 = 81,000 lookups. A single flat colour gives 1, an empty image 0.
int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

/// The environment of a user who has set nothing up: no TOLVANE_* variable, an empty settings
/// folder (`config`) and HOME.
QProcessEnvironment freshUserEnvironment(const QString& config, const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries inside the loop does not disturb the
    // iteration.
    for (const QString& name : env.keys()) {
        if (name.startsWith(QLatin1String("TOLVANE_"))) {
            env.remove(name);
        }
    }
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    // The job store too: never the user's, never shared with another run.
    env.insert(QStringLiteral("XDG_STATE_HOME"), config + QStringLiteral("/state"));
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

/// One request to the agent on `port` over a fresh connection; the whole answer (head and body),
/// or what came before the time limit.
QByteArray ask(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000)) {
        return {};
    }
    socket.write(request);
    QByteArray answer;
    // The server may keep the connection open after answering, so the end is found from the head
    // instead of waiting for a close. An answer without a length is read until the connection
    // closes or 5 s pass in silence.
    while (socket.waitForReadyRead(5000)) {
        answer += socket.readAll();
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        // Header names are case-insensitive, so the search runs on a lowered copy; lowering keeps
        // the length, so the offset also holds in `answer`.
        const qsizetype lengthAt = answer.toLower().indexOf("content-length: ");
        // Complete means head, blank line and announced body are all there. With the head ending
        // at 100 and a length of 42, that is 100 + 4 + 42 = 146 bytes. The 16 skips
        // "content-length: " itself, and lengthAt < headEnd keeps the same words inside a body
        // from being taken for the header.
        if (headEnd >= 0 && lengthAt >= 0 && lengthAt < headEnd &&
            answer.size() >=
                headEnd + 4 +
                    answer.mid(lengthAt + 16, answer.indexOf('\r', lengthAt) - lengthAt - 16).toInt()) {
            break;
        }
    }
    return answer;
}
} // namespace

// Each private slot is a test that QTest runs in the order written, with a `_data` slot supplying
// the rows of the test it is named after. The tests share only g_program: each starts its own
// process on a fresh port, waits for output, an answer or a changed screen before acting, and ends
// a running agent with a signal. Those that write settings do so in temporary folders, which are
// declared before the process and so outlive it.
class TestProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionAndHelp() {
        QProcess process;
        process.start(g_program, {QStringLiteral("--version")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        // The whole output is compared, so an extra line or a missing final newline fails too.
        QCOMPARE(process.readAllStandardOutput(), QByteArray("tolvane " TOLVANE_VERSION "\n"));

        // The program as it was invoked, also before any application object exists.
        process.start(g_program, {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray help = process.readAllStandardOutput();
        QVERIFY2(help.startsWith("Usage: tolvane [options]\n"), help.constData());
        for (const char* option : {"--headless", "--port <N>", "--config <FILE>", "--check", "--version"}) {
            QVERIFY2(help.contains(option), option);
        }

        // A bad port on the command line ends the program with 2, unlike a bad port in the
        // settings file, which settingsFileAtStart expects to be reported and survived.
        process.start(g_program, {QStringLiteral("--port"), QStringLiteral("notaport")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
    }

    void headlessRunsUntilSigterm() {
        QProcess process;
        process.start(g_program, {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(freePort())});
        QVERIFY(process.waitForStarted());
        // The first output shows that the program's own code is running. A SIGTERM sent straight
        // after waitForStarted could arrive before any handler is installed and kill the process
        // by default.
        QVERIFY2(process.waitForReadyRead(15000), "the agent printed nothing on start");
        QCOMPARE(process.state(), QProcess::Running);
        testing::signalProcess(process, SIGTERM);
        QVERIFY(process.waitForFinished(15000));
        // A process killed by the signal would be reported as CrashExit; NormalExit together with
        // code 0 shows that it caught SIGTERM and left by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // An agent that is not set up says so to every caller with a key (503, naming what is
    // missing), where a key that a set-up agent cannot decrypt stays the caller's fault (401).
    void notSetUpIsNotAnInvalidKey_data() {
        QTest::addColumn<QStringList>("settings"); // NAME=VALUE for the environment
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The key is 32 equal bytes in Base64 behind the "base64:" prefix, well formed so that the
        // last row gets past the set-up check and fails on the caller's key.
        const QString appKey =
            QStringLiteral("TOLVANE_APPLICATION_KEY=base64:") + QByteArray(32, 'k').toBase64();
        // The address only has to be present for the agent to count as set up; the test starts no
        // backend on that port.
        const QString backend = QStringLiteral("TOLVANE_AUTH_BACKEND_HOST=127.0.0.1:%1").arg(freePort());
        QTest::newRow("nothing set up")
            << QStringList() << 503
            << QByteArray(R"j({"status":"error","message":"The agent is not set up: no application key )j"
                          R"j(and no authentication backend (see tolvane --check)"})j");
        QTest::newRow("no application key")
            << QStringList{backend} << 503
            << QByteArray(R"j({"status":"error","message":"The agent is not set up: no application key )j"
                          R"j((see tolvane --check)"})j");
        QTest::newRow("no backend")
            << QStringList{appKey} << 503
            << QByteArray(R"j({"status":"error","message":"The agent is not set up: no authentication )j"
                          R"j(backend (see tolvane --check)"})j");
        QTest::newRow("set up, key does not decrypt")
            << QStringList{appKey, backend} << 401
            << QByteArray(R"j({"status":"unauthorized","message":"Invalid Vornik API Key or Token"})j");
    }
    void notSetUpIsNotAnInvalidKey() {
        QFETCH(QStringList, settings);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QTemporaryDir config;
        QTemporaryDir home;
        // Variables set on the developer's machine would otherwise fill in what a row leaves out,
        // and a "nothing set up" row would meet a configured agent.
        QProcessEnvironment env = freshUserEnvironment(config.path(), home.path());
        for (const QString& setting : settings) {
            // The name is the part before the first '=', the value everything after it. Taking the
            // rest, not just the second part, keeps the '=' that pads the Base64 of 32 bytes.
            env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        }
        const quint16 port = freePort();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(g_program,
                      {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY(process.waitForStarted());
        // QVERIFY and QCOMPARE return from the test when they fail, so the agent is stopped by a
        // guard and not by a last line. Declared after `process`, the guard runs before the
        // QProcess is destroyed; an agent that ignores SIGTERM for 15 s is killed.
        const auto stop = qScopeGuard([&process] {
            testing::signalProcess(process, SIGTERM);
            if (!process.waitForFinished(15000)) {
                process.kill();
                process.waitForFinished();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 15000);
        for (const QByteArray& target : {QByteArray("/v1/printers"), QByteArray("/status")}) {
            const QByteArray answer = ask(
                port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: bm90IGEga2V5\r\n\r\n");
            // The space after the number makes it the whole status code.
            QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.constData());
            // Anchoring the body between the blank line and the end of the answer compares all of
            // it, so additional text on either side fails.
            QVERIFY2(answer.endsWith("\r\n\r\n" + body), answer.constData());
        }
        // A missing key stays the caller's fault whatever the agent's state.
        QVERIFY(ask(port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 401 "));
    }

    // The user's settings file at start: its port is used; a bad value is reported with the file,
    // the key and why, and the agent starts with the default (here under a --port flag, which wins).
    void settingsFileAtStart_data() {
        // An empty warning means more than "not checked": the test then requires that the error
        // stream does not mention the file at all.
        QTest::addColumn<QByteArray>("ini");   // %1: a free port
        QTest::addColumn<bool>("portFlag");    // --port with a free port
        QTest::addColumn<QString>("warning");  // on the error stream, after the file's path
        QTest::newRow("port from the file") << QByteArray("port=%1\n") << false << QString();
        // Port 1 is a valid number, so the file causes no complaint, and the agent must still come
        // up on the flag's port.
        QTest::newRow("flag over the file") << QByteArray("port=1\n") << true << QString();
        // The warning names the default 4545, yet the test looks for the agent on the flag's port.
        // That way the row does not depend on 4545 being free on the machine.
        QTest::newRow("bad port reported") << QByteArray("port=eighty\n") << true
                                           << ": key port: \"eighty\" is not a port number from 1 to 65535; using 4545";
        // Typos in the settings that keep strangers out are named at start, with the setting meant.
        QTest::newRow("origin typo named")
            << QByteArray("allowedOrigin=https://shop.example\nport=%1\n") << false
            << ": unknown setting 'allowedOrigin' (did you mean 'allowedOrigins'?); it is ignored";
        QTest::newRow("address typo named")
            << QByteArray("listenAdresses=127.0.0.1\nport=%1\n") << false
            << ": unknown setting 'listenAdresses' (did you mean 'listenAddresses'?); it is ignored";
    }
    void settingsFileAtStart() {
        QFETCH(QByteArray, ini);
        QFETCH(bool, portFlag);
        QFETCH(QString, warning);
        QTemporaryDir config;
        // Opening a file for writing does not create its folder, so the folder has to exist first.
        QVERIFY(QDir(config.path()).mkdir(QStringLiteral("tolvane")));
        const QString path = config.filePath(QStringLiteral("tolvane/tolvane.ini"));
        const quint16 port = freePort();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // replace() changes the array it is called on, hence the copy. A row without %1 is written
        // as it stands, and the same port then goes to the flag.
        file.write(QByteArray(ini).replace("%1", QByteArray::number(port)));
        file.close();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        // The job store too: never the user's, never shared with another run.
        env.insert(QStringLiteral("XDG_STATE_HOME"), config.path() + QStringLiteral("/state"));
        process.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--headless")};
        if (portFlag) {
            arguments << QStringLiteral("--port") << QString::number(port);
        }
        process.start(g_program, arguments);
        QVERIFY(process.waitForStarted());
        QByteArray out;
        // Each read empties the process's buffer, so the pieces are added up across polls. "Error"
        // ends the wait as well: a failed start then shows its output in the check below instead
        // of running into the time limit.
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("Vornik SaaS Engine") || out.contains("Error"), 15000);
        const QByteArray errors = process.readAllStandardError();
        testing::signalProcess(process, SIGTERM);
        QVERIFY(process.waitForFinished(15000));
        // The newline closes the number, so port 4545 is not satisfied by 45450.
        QVERIFY2(out.contains("Vornik SaaS Engine running on port " + QByteArray::number(port) + "\n"), out.constData());
        if (!warning.isEmpty()) {
            // Path and warning are searched for as one string: the message must name this very
            // file directly before the explanation.
            QVERIFY2(errors.contains((path + warning).toUtf8()), errors.constData());
        } else {
            QVERIFY2(!errors.contains(path.toUtf8()), errors.constData());
        }
    }

    // "Apply Changes" with a port another socket holds, pressed in the real window: the agent
    // keeps answering on its port and the settings file stays as it was; a free port then moves
    // the agent there and is saved.
    void portChangeInTheWindow() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            // On CI a missing display is a failure, since a skip there would let the window go
            // untested unnoticed.
            if (qEnvironmentVariableIsSet("CI")) {
                QFAIL("DISPLAY is not set: the window needs a display");
            }
            QSKIP("needs a display (scripts/test runs Xvfb)");
        }
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                 "xdotool is missing (scripts/test installs it)");
        QTemporaryDir config;
        QTemporaryDir home;
        QVERIFY(QDir(config.path()).mkdir(QStringLiteral("tolvane")));
        const QString path = config.filePath(QStringLiteral("tolvane/tolvane.ini"));
        const quint16 port = freePort();
        const QByteArray saved = "port=" + QByteArray::number(port) + "\n";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        file.write(saved);
        file.close();
        // Opens the file anew on each call, so it sees what the agent has written since; an
        // unreadable file gives an empty array, which matches neither check below.
        const auto fileText = [&path] {
            QFile read(path);
            return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
        };
        // Held until the test returns, so the first port applied stays taken throughout.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        // The job store too: never the user's, never shared with another run.
        env.insert(QStringLiteral("XDG_STATE_HOME"), config.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("HOME"), home.path());
        // An inherited platform such as "offscreen" would keep the window off the display, where
        // xdotool could not find it.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        // The error is looked for in one text, whichever stream the program writes it to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(g_program, {});
        QVERIFY(process.waitForStarted());
        const auto stop = qScopeGuard([&process] {
            testing::signalProcess(process, SIGTERM);
            if (!process.waitForFinished(15000)) {
                process.kill();
                process.waitForFinished();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 20000);
        // The search prints one window id per line and the first is used. A timeout yields empty
        // output, and value(0) turns that into an empty string for the check below.
        const QString window = QString::fromLatin1(
            xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(process.processId())})
                .split('\n')
                .value(0));
        QVERIFY2(!window.isEmpty(), "the window is not found");
        // The clicks use fixed coordinates, so the window must have exactly the size they were
        // measured at; the corner position keeps all of it on a 1440 × 900 screen.
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("0"),
                 QStringLiteral("0")});
        xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QStringLiteral("1440"),
                 QStringLiteral("900")});
        QTest::qWait(500);
        // Where the design puts them at 1440 × 900: the sidebar's "Settings", the port field and
        // "Apply Changes".
        const auto click = [&window](int x, int y) {
            // With `--window` the coordinates count from the window's corner, not the screen's.
            // The pause afterwards gives the interface time to react before the next input.
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                     QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
            QTest::qWait(300);
        };
        const auto applyPort = [&](quint16 next) {
            click(100, 245);
            click(500, 249);
            // Selecting the old number first makes the typed one replace it instead of being added
            // to it.
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
            xdotool({QStringLiteral("type"), QString::number(next)});
            click(1320, 249);
        };
        QByteArray output;
        applyPort(holder.serverPort());
        const QByteArray why =
            "Error: Port " + QByteArray::number(holder.serverPort()) + " is already in use";
        QTRY_VERIFY2_WITH_TIMEOUT((output += process.readAll()).contains(why), output.constData(), 20000);
        // Checked only after the error has appeared, so the refused change has been dealt with
        // when the old port and the file are examined.
        QVERIFY(answersOn(port));
        QCOMPARE(fileText(), saved);

        const quint16 next = freePort();
        applyPort(next);
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(next), 20000);
        // The agent must move, not listen on both: the old port has to fall silent once the new
        // one answers.
        QTRY_VERIFY_WITH_TIMEOUT(!answersOn(port), 5000);
        // The newline before "port=" excludes other keys that merely end in "port", and also means
        // that the saved file must have a line ahead of this one, unlike the one-line file the
        // test began with.
        QVERIFY2(fileText().contains("\nport=" + QByteArray::number(next) + "\n"), fileText().constData());
    }

    // The windowed agent under an upgrade (its worker renamed over, in a copy of the install
    // tree) keeps serving and says on the console, as on the dashboard, that a restart is due.
    void windowSaysItWasUpdated() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            if (qEnvironmentVariableIsSet("CI")) {
                QFAIL("DISPLAY is not set: the window needs a display");
            }
            QSKIP("needs a display (scripts/test runs Xvfb)");
        }
        QTemporaryDir tree;
        QTemporaryDir config;
        QTemporaryDir home;
        const QString program = tree.filePath(QStringLiteral("tolvane"));
        const QString worker = tree.filePath(QStringLiteral("tolvane-document-worker"));
        const QString builtWorker =
            QFileInfo(g_program).absolutePath() + QStringLiteral("/tolvane-document-worker");
        // The test replaces the worker's file, so it works on copies and leaves the build folder
        // alone. QFile::copy carries the permissions over, so both copies stay executable.
        QVERIFY(QFile::copy(g_program, program));
        QVERIFY(QFile::copy(builtWorker, worker));
        const quint16 port = freePort();
        QProcess process;
        QProcessEnvironment env = freshUserEnvironment(config.path(), home.path());
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {QStringLiteral("--port"), QString::number(port)});
        QVERIFY(process.waitForStarted());
        const auto stop = qScopeGuard([&process] {
            testing::signalProcess(process, SIGTERM);
            if (!process.waitForFinished(15000)) {
                process.kill();
                process.waitForFinished();
            }
        });
        // The worker is replaced only once the agent serves, so that the change happens under a
        // running program and not before its start.
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 20000);
        QVERIFY(QFile::copy(builtWorker, worker + QStringLiteral(".new")));
        // QFile::rename refuses to overwrite an existing file, so the fallback removes the old
        // worker and then renames. The new file has the same contents as the old one, so the
        // notice cannot depend on different bytes.
        QVERIFY(QFile::rename(worker + QStringLiteral(".new"), worker) ||
                (QFile::remove(worker) && QFile::rename(worker + QStringLiteral(".new"), worker)));
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (output += process.readAll()).contains("Tolvane was updated: restart to use the new version"),
            output.constData(), 10000);
        // The notice must not come at the cost of service: the agent still answers and has neither
        // quit nor restarted itself as a new process.
        QVERIFY(answersOn(port));
        QCOMPARE(process.state(), QProcess::Running);
    }

    void windowShowsAndEndsOnSigint() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("needs a display (scripts/test runs Xvfb)");
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen != nullptr);
        // Grabbing window 0 takes the whole screen. This picture of it without the program is what
        // the wait below compares against.
        const QImage before = screen->grabWindow(0).toImage();

        QProcess process;
        process.start(g_program, {QStringLiteral("--port"), QString::number(freePort())});
        QVERIFY(process.waitForStarted());
        QImage shot;
        // The comma expression takes a new picture on each poll and then compares it. Any
        // difference ends the wait, even an empty window frame, which is why the colours are
        // counted separately afterwards.
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen->grabWindow(0).toImage(), shot != before), 20000);
        QTest::qWait(1500); // let the first frames settle
        shot = screen->grabWindow(0).toImage();
        // A window filled with one colour, with a plain frame and background around it, would stay
        // at three or fewer.
        QVERIFY2(distinctColours(shot) > 3, "the window looks blank");
        shot.save(QStringLiteral("program_window.png"));

        testing::signalProcess(process, SIGINT);
        QVERIFY(process.waitForFinished(15000));
        QCOMPARE(process.exitCode(), 0);
    }
};

int main(int argc, char** argv) {
    if (argc < 2) {
        qCritical("usage: tst_program PATH_TO_TOLVANE [test options]");
        return 2;
    }
    // Set before any test runs and not changed afterwards. windowSaysItWasUpdated also uses its
    // folder to find the document worker.
    g_program = QString::fromLocal8Bit(argv[1]);
    // Must come before the QGuiApplication, which picks its platform while being constructed.
    // Without a display the other tests can still run, and the window tests skip or fail by
    // themselves.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    TestProgram test;
    // argv[1] is ours; QTest reads the rest.
    argv[1] = argv[0];
    // Shifting by one drops the path: {tst, PATH, -v2} became {tst, tst, -v2}, and QTest receives
    // {tst, -v2} with a count of 2. The application takes argc by reference and removes the
    // options it handles, so the count is read after its construction.
    return QTest::qExec(&test, argc - 1, argv + 1);
}

#include "tst_program.moc"
