// Settings from the file, the environment and their problems, through the one table; the port
// saved for the next start; the README's list of settings is the table's.

#include "app/config/settings_reader.h"
#include "app/config/settings_table.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using runtime::Settings;

namespace {

// Returns the path it was given, so a call can stand where a path is expected, and an empty string
// when the file cannot be opened or not all bytes are taken. Truncate lets a test write the same
// path twice, as keyFileOthersCanRead does.
QString writeFile(const QString& path, const QByteArray& text, QFileDevice::Permissions mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        return {};
    }
    file.close();
    // The mode is set explicitly because a newly created file gets its mode from the process's
    // umask, and the tests depend on who may read it.
    file.setPermissions(mode);
    return path;
}

// Mode 0600. On Unix QFile::permissions reports the owner's rights and the current user's as
// separate flags, so both sets are needed for savePort's exact comparison.
constexpr auto kPrivate =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
// Mode 0644: the same owner rights, plus reading for group and others.
constexpr auto kShared = kPrivate | QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

// Qt Test runs the private slots as tests, and a slot named X_data fills the table that X then
// runs through, one call per row. The loading tests write an INI file into a temporary folder of
// their own and hand loadSettings a QProcessEnvironment built on the spot, so the variables of the
// shell that runs the tests do not matter.
class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows stream their values in the order of the columns, with matching types. A bare string
    // literal goes in as a QString, which is why the ini column needs an explicit QByteArray.
    void load_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("shared");             // group and others may read the file
        QTest::addColumn<QStringList>("environment"); // NAME=VALUE
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("backendHost");
        QTest::addColumn<QStringList>("origins");
        QTest::addColumn<QStringList>("warningParts"); // all in one warning, beside the file's path
        // Empty means that loading must succeed. When it is set, load() checks the error alone, so
        // the row's other expected values are not looked at.
        QTest::addColumn<QString>("errorPart");

        const QStringList none;
        QTest::newRow("port from the file")
            << QByteArray("port=8123\n") << false << none << 8123 << "" << none << none << "";
        // "80a" starts with digits but is not a number as a whole, so it must not be read as 80.
        // The warning has to name the key, the value and the default that is used instead.
        QTest::newRow("bad port: reported, default kept")
            << QByteArray("port=80a\n") << false << none << 4545 << "" << none
            << QStringList{"key port", "\"80a\"", "4545"} << "";
        // 70000 is a proper number but above 65535, so the warning gives the permitted range.
        QTest::newRow("port out of range")
            << QByteArray("port=70000\n") << false << none << 4545 << "" << none
            << QStringList{"key port", "\"70000\"", "from 1 to 65535"} << "";
        // -5 is refused and the warning shows 15000 as the value in use, while the host on the
        // line before still takes effect.
        QTest::newRow("bad value leaves the other keys")
            << QByteArray("authBackendHost=auth.example\nbackendTimeoutMs=-5\n") << false << none << 4545
            << "auth.example" << none << QStringList{"key backendTimeoutMs", "\"-5\"", "15000"} << "";
        QTest::newRow("environment over the file") << QByteArray("authBackendHost=file.example\n") << false
                                                   << QStringList{"TOLVANE_AUTH_BACKEND_HOST=env.example"}
                                                   << 4545 << "env.example" << none << none << "";
        // The host is lower-cased, :443 goes because it is the default port of https, and the
        // closing slash goes. Port 8080 stays, as it is not the default of http.
        QTest::newRow("origins as an INI list, normalised")
            << QByteArray("allowedOrigins=https://Shop.Example:443, http://localhost:8080/\n") << false
            << none << 4545 << "" << QStringList{"https://shop.example", "http://localhost:8080"} << none
            << "";
        // Without a comma the value is plain text, not a list, and must still come out as a list
        // of one entry.
        QTest::newRow("a single origin")
            << QByteArray("allowedOrigins=https://shop.example\n") << false << none << 4545 << ""
            << QStringList{"https://shop.example"} << none << "";
        // The variable is a single text, so it has to be split at the commas and the space after
        // the comma trimmed. Port 8443 is kept because it is not the default of https.
        QTest::newRow("origins from the environment, comma-separated")
            << QByteArray() << false
            << QStringList{"TOLVANE_ALLOWED_ORIGINS=https://a.example, https://b.example:8443"} << 4545 << ""
            << QStringList{"https://a.example", "https://b.example:8443"} << none << "";
        // A bad entry stays in the list: it must narrow the list, never empty it into "any origin".
        QTest::newRow("an origin with a path is reported and kept")
            << QByteArray("allowedOrigins=https://shop.example/app\n") << false << none << 4545 << ""
            << QStringList{"https://shop.example/app"}
            << QStringList{"key allowedOrigins", "https://shop.example/app"} << "";
        // The section header lacks its closing bracket, which makes the whole file unreadable:
        // port=1 on the next line is not applied and 4545 stays.
        QTest::newRow("not an INI file") << QByteArray("[broken\nport=1\n") << false << none << 4545 << ""
                                         << none << QStringList{"cannot read it", "defaults"} << "";
        // The same kind of mistake that is only a warning in the file is an error when it comes
        // from the environment.
        QTest::newRow("a bad number in the environment ends the start")
            << QByteArray() << false << QStringList{"TOLVANE_MAX_BODY_BYTES=lots"} << 4545 << "" << none
            << none << "TOLVANE_MAX_BODY_BYTES";
        // The file has mode 0644 and holds the key, which makes loading fail. The error tells the
        // user which command puts the mode right.
        QTest::newRow("key in a file others can read: refused")
            << QByteArray("applicationKey=base64:AAAA\n") << true << none << 4545 << "" << none << none
            << "chmod 600";
        // The scheme and the closing slash are dropped and the name is lower-cased, but port 8443
        // is kept as part of the host.
        QTest::newRow("backend given as an https address: its host")
            << QByteArray("authBackendHost=https://Auth.Example:8443/\n") << false << none << 4545
            << "auth.example:8443" << none << none << "";
        // Kept as written: the agent and --check name it when they refuse it.
        QTest::newRow("backend given as an http address: kept")
            << QByteArray() << false << QStringList{"TOLVANE_AUTH_BACKEND_HOST=http://auth.example"} << 4545
            << "http://auth.example" << none << none << "";
    }
    // Writes the row's file, loads it with the row's environment and compares the result. An
    // expected error ends the test early; otherwise the settings must match and the warnings must
    // number none or exactly one.
    void load() {
        QFETCH(QByteArray, ini);
        QFETCH(bool, shared);
        QFETCH(QStringList, environment);
        QFETCH(int, port);
        QFETCH(QString, backendHost);
        QFETCH(QStringList, origins);
        QFETCH(QStringList, warningParts);
        QFETCH(QString, errorPart);

        QTemporaryDir dir;
        const QString file =
            writeFile(dir.filePath(QStringLiteral("agent.ini")), ini, shared ? kShared : kPrivate);
        QVERIFY(!file.isEmpty());
        QProcessEnvironment env;
        for (const QString& entry : environment) {
            // The first section is the name and the rest, from the first '=' on, is the value, so
            // a value that holds '=' itself stays whole: A=b=c gives A and b=c.
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        const config::SettingsResult result = config::loadSettings(file, env);
        if (!errorPart.isEmpty()) {
            QVERIFY2(result.error.contains(errorPart), qPrintable(result.error));
            return;
        }
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.settings.port, port);
        QCOMPARE(result.settings.authBackendHost, backendHost);
        QCOMPARE(result.settings.allowedOrigins, origins);
        // The result also carries the path of the file it was loaded from.
        QCOMPARE(result.settings.settingsFile, file);
        // QCOMPARE leaves the function when it fails, so the calls to first() below do not run on
        // an empty list.
        QCOMPARE(result.warnings.size(), warningParts.isEmpty() ? 0 : 1);
        for (const QString& part : warningParts) {
            QVERIFY2(result.warnings.first().contains(part), qPrintable(result.warnings.first()));
            // The warnings expected in this table all come from the file, so they must begin with
            // its path.
            QVERIFY2(result.warnings.first().startsWith(file), qPrintable(result.warnings.first()));
        }
    }

    // A name the table does not know is named, with the nearest known one when it looks like a
    // typo, and changes nothing; the project's own script variables are not settings.
    void unknownNames_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("warnings"); // each in full, after "FILE: " or as it is
        QTest::newRow("origin typo")
            << QByteArray("allowedOrigin=https://shop.example\n") << QStringList()
            << QStringList{
                   "FILE: unknown setting 'allowedOrigin' (did you mean 'allowedOrigins'?); it is ignored"};
        QTest::newRow("address typo")
            << QByteArray("listenAdresses=127.0.0.1\n") << QStringList()
            << QStringList{
                   "FILE: unknown setting 'listenAdresses' (did you mean 'listenAddresses'?); it is ignored"};
        // Keys in the file are matched with their case. The misspelt key is not taken as a near
        // enough match; it only leads to the suggestion.
        QTest::newRow("wrong case")
            << QByteArray("applicationkey=x\n") << QStringList()
            << QStringList{
                   "FILE: unknown setting 'applicationkey' (did you mean 'applicationKey'?); it is ignored"};
        // No known name is close enough, so the message leaves out the suggestion instead of
        // offering a far-fetched one.
        QTest::newRow("nothing near") << QByteArray("colour=blue\n") << QStringList()
                                      << QStringList{"FILE: unknown setting 'colour'; it is ignored"};
        // A key below a section header is known by section and name together, here 'agent/port'.
        // It is not the top-level port, so unknownNames() still expects the default port.
        QTest::newRow("a section of its own")
            << QByteArray("[agent]\nport=1\n") << QStringList()
            << QStringList{"FILE: unknown setting 'agent/port'; it is ignored"};
        // The warning opens with "environment: " where those about the file open with its path.
        QTest::newRow("environment typo")
            << QByteArray() << QStringList{"TOLVANE_ALLOWED_ORIGIN=https://shop.example"}
            << QStringList{"environment: unknown setting 'TOLVANE_ALLOWED_ORIGIN' (did you mean "
                           "'TOLVANE_ALLOWED_ORIGINS'?); it is ignored"};
        // The first two names carry the TOLVANE_ prefix and still must not be reported; the third
        // lacks the prefix and so is none of the agent's business.
        QTest::newRow("script variables are not settings")
            << QByteArray()
            << QStringList{"TOLVANE_TEST_BACKEND_HOST=x", "TOLVANE_CUPS_PORT=1", "OTHER_ALLOWED_ORIGIN=x"}
            << QStringList();
    }
    // Loads the row's file and variables, compares the warnings in full and then checks that the
    // settings a typo could have touched still have their defaults.
    void unknownNames() {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, warnings);
        QTemporaryDir dir;
        const QString file = writeFile(dir.filePath(QStringLiteral("agent.ini")), ini, kPrivate);
        QProcessEnvironment env;
        for (const QString& entry : environment) {
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        const config::SettingsResult result = config::loadSettings(file, env);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        // replaceInStrings changes the list it is called on, hence the copy. Comparing whole lists
        // checks the number and order of the warnings as well as their text.
        QCOMPARE(result.warnings, QStringList(warnings).replaceInStrings(QStringLiteral("FILE"), file));
        // The typo opened nothing: any origin is still the default only because nothing was set.
        QCOMPARE(result.settings.allowedOrigins, QStringList());
        QCOMPARE(result.settings.listenAddresses.size(), 2);
        QCOMPARE(result.settings.port, Settings::kDefaultPort);
    }

    // Every setting has a reader, a default to show and a meaning; the README lists exactly the
    // table (tolvane_settings_doc --markdown writes it).
    void readmeListsTheTable() {
        // The entry is bound by reference because its address is compared below; a copy would have
        // another address.
        for (const config::Setting& setting : config::settingsTable()) {
            QVERIFY(setting.read != nullptr && setting.show != nullptr);
            QVERIFY(std::strlen(setting.meaning) > 10);
            // The lookup must lead back to this very entry, not just to an equal one. Two entries
            // with the same key would fail here, since one lookup cannot return both.
            QCOMPARE(config::findSetting(QLatin1String(setting.key)), &setting);
        }
        // The source folder is compiled in as a string literal, so the README is found whatever
        // folder the test is started from.
        QFile readme(QStringLiteral(TOLVANE_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        const QString table = config::settingsMarkdown();
        // The line breaks on both sides make the table match as whole lines. On failure the
        // message prints the text that the README should hold, ready to be pasted in.
        QVERIFY2(
            text.contains(QLatin1Char('\n') + table + QLatin1Char('\n')),
            qPrintable(QStringLiteral(
                           "README.md's settings table differs from the settings table; it should read:\n") +
                       table));
        const QString manual = config::settingsManual();
        QVERIFY(manual.startsWith(QStringLiteral("[SETTINGS]\n")));
        // \fB and \fR switch to bold and back in manual page markup. One entry stands for the
        // form: key, variable and default, with the values of a list joined by a comma and a
        // space.
        QVERIFY(manual.contains(QStringLiteral(
            "\\fBlistenAddresses\\fR, \\fBTOLVANE_LISTEN_ADDRESSES\\fR (default: 0.0.0.0, ::1)")));
    }

    // The request edge's settings: hosts normalised, addresses parsed, a typo reported and never
    // widening what is accepted or where the agent listens.
    void edgeSettings_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("problem"); // in the one warning, or in the error when it starts "error:"

        const QStringList defaults{"0.0.0.0", "::1"};
        QTest::newRow("defaults") << QByteArray() << QStringList() << QStringList() << defaults << "";
        QTest::newRow("hosts normalised")
            << QByteArray("allowedHosts=Printer.Office.Example., [::1], 10.0.0.7\n") << QStringList()
            << QStringList{"printer.office.example", "::1", "10.0.0.7"} << defaults << "";
        // Only the bad entry is dropped and the good one stays. This differs from allowedOrigins,
        // where a bad entry is reported but kept.
        QTest::newRow("a host with a port or scheme is left out")
            << QByteArray("allowedHosts=ok.example, shop.example:8080\n") << QStringList()
            << QStringList{"ok.example"} << defaults << "shop.example:8080";
        QTest::newRow("loopback only") << QByteArray("listenAddresses=127.0.0.1, ::1\n") << QStringList()
                                       << QStringList() << QStringList{"127.0.0.1", "::1"} << "";
        QTest::newRow("one bad address keeps the defaults")
            << QByteArray("listenAddresses=127.0.0.1, localhost\n") << QStringList() << QStringList()
            << defaults << "\"localhost\" is not an IP address";
        QTest::newRow("from the environment")
            << QByteArray()
            << QStringList{"TOLVANE_ALLOWED_HOSTS=a.example,b.example", "TOLVANE_LISTEN_ADDRESSES=127.0.0.1"}
            << QStringList{"a.example", "b.example"} << QStringList{"127.0.0.1"} << "";
        // An address with a port is not an IP address, and in the environment that is an error.
        // The hosts and addresses of this row are not compared, as edgeSettings() returns after
        // checking the error.
        QTest::newRow("a bad address in the environment ends the start")
            << QByteArray() << QStringList{"TOLVANE_LISTEN_ADDRESSES=127.0.0.1:4545"} << QStringList()
            << defaults << "error:TOLVANE_LISTEN_ADDRESSES";
    }
    // Follows the pattern of load(), with one column for both kinds of problem: its text is looked
    // for in the error or in the single warning, depending on its prefix.
    void edgeSettings() {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, hosts);
        QFETCH(QStringList, addresses);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString file = writeFile(dir.filePath(QStringLiteral("agent.ini")), ini, kPrivate);
        QProcessEnvironment env;
        for (const QString& entry : environment) {
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        const config::SettingsResult result = config::loadSettings(file, env);
        if (problem.startsWith(u"error:")) {
            // Skips the six characters of "error:" to leave the text that the message must
            // contain.
            QVERIFY2(result.error.contains(problem.mid(6)), qPrintable(result.error));
            return;
        }
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.settings.allowedHosts, hosts);
        QStringList listening;
        for (const QHostAddress& address : result.settings.listenAddresses) {
            // The settings hold parsed addresses, so they are turned back into text to compare
            // them with the row.
            listening << address.toString();
        }
        QCOMPARE(listening, addresses);
        QCOMPARE(result.warnings.size(), problem.isEmpty() ? 0 : 1);
        if (!problem.isEmpty()) {
            QVERIFY2(result.warnings.first().contains(problem), qPrintable(result.warnings.first()));
        }
    }

    // The refused file is still read through, so that --check can report the rest.
    void keyFileOthersCanRead() {
        QTemporaryDir dir;
        const QString file = writeFile(dir.filePath(QStringLiteral("agent.ini")),
                                       "applicationKey=base64:AAAA\nauthBackendHost=auth.example\n", kShared);
        const config::SettingsResult result = config::loadSettings(file, {});
        QVERIFY(result.keyFileReadableByOthers);
        // The command is given with the file's full path, so it can be copied as it stands.
        QVERIFY2(result.error.contains(QStringLiteral("chmod 600 ") + file), qPrintable(result.error));
        // The host stands after the key in the file, so finding it shows that reading went on past
        // the key.
        QCOMPARE(result.settings.authBackendHost, QStringLiteral("auth.example"));
        // The same path is written again with mode 0600, and now the flag stays off although the
        // key is still there: it depends on the file's mode, not on the key alone.
        QVERIFY(!config::loadSettings(writeFile(file, "applicationKey=base64:AAAA\n", kPrivate), {})
                     .keyFileReadableByOthers);
    }

    void backendHost_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");    // empty: refused
        QTest::addColumn<QString>("problem"); // part of why
        QTest::newRow("host") << "auth.example"
                              << "auth.example"
                              << "";
        // Spaces around the text are trimmed, while one inside it is refused, as the "a space" row
        // shows.
        QTest::newRow("host and port") << " auth.example:8443 "
                                       << "auth.example:8443"
                                       << "";
        QTest::newRow("https address") << "https://auth.example"
                                       << "auth.example"
                                       << "";
        // The scheme is recognised in any case, and a lone closing slash does not count as a path,
        // unlike the /api further down.
        QTest::newRow("https address, port, slash") << "HTTPS://Auth.Example:8443/"
                                                    << "auth.example:8443"
                                                    << "";
        // The brackets stay, since without them the port could not be told from the address.
        // allowedHosts, which takes no port, drops them.
        QTest::newRow("IPv6 address") << "https://[::1]:8443"
                                      << "[::1]:8443"
                                      << "";
        // Here the answer is an empty host, whereas loadSettings keeps such a text as written in
        // authBackendHost.
        QTest::newRow("http") << "http://auth.example"
                              << ""
                              << "not an https:// address";
        QTest::newRow("another scheme") << "ftp://auth.example"
                                        << ""
                                        << "not an https:// address";
        QTest::newRow("a path") << "https://auth.example/api"
                                << ""
                                << "without a path";
        QTest::newRow("user information") << "https://me@auth.example"
                                          << ""
                                          << "not a host name";
        QTest::newRow("a query") << "auth.example?x=1"
                                 << ""
                                 << "not a host name";
        QTest::newRow("a space") << "auth example"
                                 << ""
                                 << "not a host name";
        // Nothing is left once the scheme is taken off, so the complaint is about the host name
        // and not about the scheme.
        QTest::newRow("only a scheme") << "https://"
                                       << ""
                                       << "not a host name";
    }
    void backendHost() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(QString, problem);
        QString why;
        // An empty return value means refusal, and the reason then comes through the second
        // argument.
        QCOMPARE(runtime::backendHost(text, &why), host);
        if (host.isEmpty()) {
            // The reason must open with the refused text in quotes, without the spaces around it,
            // so that the user can see which value is meant.
            QVERIFY2(why.startsWith(u'"' + text.trimmed() + u'"') && why.contains(problem), qPrintable(why));
        }
    }

    // A file that was named but cannot be read gives a warning and the defaults, not an error. The
    // default file may be missing without a word.
    void unreadableFiles() {
        QTemporaryDir dir;
        // A named file that is not there, and a folder in its place.
        for (const QString& path : {dir.filePath(QStringLiteral("missing.ini")), dir.path()}) {
            const config::SettingsResult result = config::loadSettings(path, {});
            QVERIFY(result.error.isEmpty());
            QCOMPARE(result.warnings.size(), 1);
            QVERIFY2(result.warnings.first().startsWith(path + QStringLiteral(": cannot read it")),
                     qPrintable(result.warnings.first()));
            QCOMPARE(result.settings.port, Settings::kDefaultPort);
        }
        // The user's own file is simply absent until a port is applied.
        QProcessEnvironment env;
        // An empty path makes loadSettings look for the default file. Pointing XDG_CONFIG_HOME at
        // the temporary folder keeps the real settings of whoever runs the test out of it.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        const config::SettingsResult result = config::loadSettings({}, env);
        QVERIFY(result.warnings.isEmpty());
        // The path is reported although no such file exists there.
        QCOMPARE(result.settings.settingsFile, dir.filePath(QStringLiteral("tolvane/tolvane.ini")));
    }

    void defaultFile_data() {
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("file");
        QTest::newRow("XDG_CONFIG_HOME") << "/cfg"
                                         << "/cfg/tolvane/tolvane.ini";
        QTest::newRow("unset: ~/.config") << ""
                                          << "/home/u/.config/tolvane/tolvane.ini";
        // The XDG Base Directory specification wants absolute paths and has relative ones ignored,
        // so the result is the same as with the variable unset.
        QTest::newRow("relative: ignored") << "cfg"
                                           << "/home/u/.config/tolvane/tolvane.ini";
    }
    void defaultFile() {
        QFETCH(QString, xdg);
        QFETCH(QString, file);
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
        // An empty cell stands for a variable that is not set at all, so it is left out instead of
        // being inserted with an empty value.
        if (!xdg.isEmpty()) {
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg);
        }
        QCOMPARE(config::defaultSettingsFile(env), file);
    }

    // The saved port comes back at the next load; the other keys stay; a new file is private.
    void savePort() {
        QTemporaryDir dir;
        const QString fresh = dir.filePath(QStringLiteral("new/folder/tolvane.ini"));
        // An empty string means success; anything else is the reason for the failure. The folders
        // new/folder do not exist yet, so saving has to create them.
        QCOMPARE(runtime::savePort(fresh, 8123), QString());
        QCOMPARE(QFile::permissions(fresh), kPrivate);
        QCOMPARE(config::loadSettings(fresh, {}).settings.port, 8123);

        const QString existing = writeFile(
            dir.filePath(QStringLiteral("kept.ini")),
            "authBackendHost=auth.example\nallowedOrigins=https://a.example, https://b.example\nport=1\n",
            kPrivate);
        QCOMPARE(runtime::savePort(existing, 9001), QString());
        const config::SettingsResult reread = config::loadSettings(existing, {});
        QCOMPARE(reread.settings.port, 9001);
        QCOMPARE(reread.settings.authBackendHost, QStringLiteral("auth.example"));
        // The list has to survive the rewriting of the file: it must come back as two entries, not
        // as a single text with a comma in it.
        QCOMPARE(reread.settings.allowedOrigins, (QStringList{"https://a.example", "https://b.example"}));
        // Saving must not loosen the mode of a file that may also hold the key.
        QCOMPARE(QFile::permissions(existing), kPrivate);

        // kept.ini is a file, so nothing can be created below it, and the call has to report that.
        QVERIFY(!runtime::savePort(dir.filePath(QStringLiteral("kept.ini/below")), 9002).isEmpty());
    }
};

// Builds a main() with a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
