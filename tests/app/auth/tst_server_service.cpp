// API-key check: keys made by PHP's openssl exactly as the hosted service makes them, decrypted
// here, and confirmed (or not) by the HTTPS backend stub. The stub's request log shows what the
// backend really received.
#include "tst_server_support.h"

#include "raw_client.h"

#include "app/auth/server_service.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

namespace {

// What each row of the validation table sets up.
enum class Connectivity { WiFi, Ethernet, Vpn, None, Empty };

} // namespace

// Registers the enum as a Qt metatype so that it can be a column of a test table. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace
// that holds the enum.
Q_DECLARE_METATYPE(Connectivity)
Q_DECLARE_METATYPE(app::KeyVerdict)

class TestServerService : public QObject {
    Q_OBJECT

    QString m_appKey;

private Q_SLOTS:
    // Qt Test runs this once before the test functions, and runs none of them if it fails. The key
    // made here serves the tests that need no backend; those that use the stub take the
    // application key from the backend fixture instead.
    void initTestCase() {
        m_appKey = testing::makeKey({QStringLiteral("--new-app-key")});
        QVERIFY2(m_appKey.startsWith(u"base64:"), "php could not make an application key");
    }

    void decrypt_data() {
        // A row gives either arguments for the key maker or a literal key, and expects either a
        // token or a failure, never both. An empty token in the third column therefore means that
        // decryption must fail with the text in the fourth.
        QTest::addColumn<QStringList>("keyArguments"); // for make-key.php; empty: use `literalKey`
        QTest::addColumn<QString>("literalKey");
        QTest::addColumn<QString>("token");   // expected result
        QTest::addColumn<QString>("failure"); // expected "Decryption failed: " line, or empty

        QTest::newRow("serialised token") << QStringList{"--token=abcde"} << "" << "abcde" << "";
        QTest::newRow("raw token sent whole") << QStringList{"--token=abcde", "--raw"} << "" << "abcde" << "";
        // This row, "inner quotes stay" and "one quotation mark" fix the quoting rule together: a
        // plaintext without a quotation mark is the token as it stands, one with a single mark is
        // an error, and otherwise the outermost marks delimit the token.
        QTest::newRow("s: without quotes is whole") << QStringList{"--plaintext=s:abc"} << "" << "s:abc" << "";
        // The token has marks of its own, so a reader that stopped at the first closing mark would
        // return only the letter a.
        QTest::newRow("inner quotes stay") << QStringList{"--token=a\"b\"c"} << "" << "a\"b\"c" << "";
        // The token is four characters but five bytes in UTF-8, so a mix-up of byte and character
        // lengths, or a Latin-1 conversion, would show here.
        QTest::newRow("non-ASCII token") << QStringList{QString::fromUtf8("--token=Büro")} << "" << QString::fromUtf8("Büro") << "";
        QTest::newRow("URL-safe Base64") << QStringList{"--token=abcde", "--url-safe"} << "" << "abcde" << "";
        QTest::newRow("one quotation mark")
            << QStringList{"--plaintext=s:3:\"abc"} << "" << "" << "the serialised token has only one quotation mark";
        QTest::newRow("wrong mac") << QStringList{"--token=abcde", "--mac=wrong"} << "" << "" << "the MAC is invalid";
        QTest::newRow("missing mac") << QStringList{"--token=abcde", "--mac=none"} << "" << "" << "the payload has no \"mac\" text";
        // Twenty-one letters are more than one 16-byte block, so there is a ciphertext of several
        // blocks to cut. The expected line names the length, not the MAC or the padding, so the
        // three kinds of damage stay distinguishable in the log.
        QTest::newRow("truncated ciphertext")
            << QStringList{"--token=abcdefghijklmnopqrstu", "--truncate"} << "" << "" << "the ciphertext is not a whole number of 16-byte blocks";
        QTest::newRow("bad padding") << QStringList{"--token=abcde", "--bad-padding"} << "" << "" << "the padding does not check out";
        // Anything that is not the service's payload is logged as that, whichever decoding step gave up.
        const QString notPayload = QStringLiteral("the API key is not an encrypted payload (the Base64 text "
                                                  "of a JSON object with iv, value and mac)");
        QTest::newRow("a word") << QStringList{} << "bad"
                                << "" << notPayload;
        QTest::newRow("not Base64") << QStringList{} << "not base64 at all!"
                                    << "" << notPayload;
        // Both key columns are empty here: the empty argument list selects the literal key, and
        // that key is the empty text itself.
        QTest::newRow("empty key") << QStringList{} << ""
                                   << "" << notPayload;
        QTest::newRow("Base64 of non-JSON")
            << QStringList{} << QString::fromLatin1(QByteArray("hello").toBase64()) << "" << notPayload;
        // This one is valid JSON, but a list has no iv, value or mac members, so it counts as no
        // payload at all.
        QTest::newRow("Base64 of a JSON list")
            << QStringList{} << QString::fromLatin1(QByteArray("[1,2]").toBase64()) << "" << notPayload;
        // The byte 0xFF occurs nowhere in valid UTF-8, so the Base64 step succeeds and the text
        // inside is what fails.
        QTest::newRow("Base64 of bad UTF-8")
            << QStringList{} << QString::fromLatin1(QByteArray("{\"iv\":\"\xff\"}").toBase64()) << ""
            << notPayload;
        // The brackets are opened 100000 times and never closed. A parser that recursed once per
        // level without a limit could exhaust the stack, so this row asks for an ordinary refusal
        // instead of a crash.
        QTest::newRow("Base64 of JSON nested 100000 deep")
            << QStringList{} << QString::fromLatin1((R"({"iv":)" + QByteArray(100000, '[')).toBase64()) << ""
            << notPayload;
        // The object has all three members, so it passes as a payload and gets the more exact
        // message: iv is there, but as a number.
        QTest::newRow("iv not a text") << QStringList{} << QString::fromLatin1(QByteArray(R"({"iv":1,"value":"x","mac":"y"})").toBase64())
                                       << "" << "the payload has no \"iv\" text";
    }
    void decrypt() {
        QFETCH(QStringList, keyArguments);
        QFETCH(QString, literalKey);
        QFETCH(QString, token);
        QFETCH(QString, failure);
        testing::ServerTestHost host;
        host.m_settings.applicationKey = m_appKey;
        host.m_settings.authBackendHost = QStringLiteral("127.0.0.1:1");
        // The application key is appended to the row's arguments, so it matches the one in the
        // host's settings. With a different one, every generated key would end at the MAC check.
        const QString key = keyArguments.isEmpty() ? literalKey : testing::makeKey(keyArguments + QStringList{"--app-key=" + m_appKey});
        // Stops the row if the key maker produced nothing. Otherwise an empty key would be tested
        // in place of the intended one and fail for an unrelated reason. Literal rows are exempt
        // because one of them is empty on purpose.
        QVERIFY(keyArguments.isEmpty() || !key.isEmpty());

        // The capture begins after the key is made and is read before the first check, so it holds
        // what decryption prints and not the text of a failing check.
        testing::StreamCapture out(1);
        const QString result = app::ServerService(&host).decryptLaravelToken(key);
        const QByteArray console = out.text();
        QCOMPARE(result, token);
        // Compares the whole output: a success prints nothing, and a failure prints exactly one
        // line, such as "Decryption failed: the MAC is invalid" with its newline. Any additional
        // log line on this path breaks the test.
        QCOMPARE(console, failure.isEmpty() ? QByteArray() : ("Decryption failed: " + failure + '\n').toUtf8());
        // Any byte array contains the empty one, so without this condition the "empty key" row
        // would fail.
        if (!key.isEmpty()) {
            QVERIFY(!console.contains(key.toUtf8()));
        }
        QVERIFY(!console.contains(m_appKey.toUtf8()));
    }

    // A key made under another application key fails its MAC check.
    void otherApplicationKey() {
        testing::ServerTestHost host;
        host.m_settings.applicationKey = m_appKey;
        const QString other = testing::makeKey({QStringLiteral("--new-app-key")});
        // The key is intact and well formed; only the application key behind it differs from the
        // host's. The log line is the same as for a tampered MAC, so the two cases cannot be told
        // apart from the console.
        const QString key = testing::makeKey({"--token=abcde", "--app-key=" + other});
        testing::StreamCapture out(1);
        QCOMPARE(app::ServerService(&host).decryptLaravelToken(key), QString());
        QCOMPARE(out.text(), QByteArray("Decryption failed: the MAC is invalid\n"));
    }

    // The console's sentence and the caller's 503 text name the same problem; neither quotes the key.
    void configurationProblem_data() {
        // The word "valid" in the first column stands for the key made in initTestCase. An empty
        // sentence marks complete settings, and the test derives the expected verdict from that.
        QTest::addColumn<QString>("applicationKey");
        QTest::addColumn<QString>("backendHost");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("callerMessage");
        QTest::newRow("complete") << "valid"
                                  << "auth.example"
                                  << ""
                                  << "";
        QTest::newRow("no application key")
            << ""
            << "h"
            << "Every API key will be refused: the application key (applicationKey, TOLVANE_APPLICATION_KEY) "
               "is not set."
            << "The agent is not set up: no application key (see tolvane --check)";
        QTest::newRow("no backend")
            << "valid"
            << ""
            << "Every API key will be refused: the authentication backend (authBackendHost, "
               "TOLVANE_AUTH_BACKEND_HOST) is not set."
            << "The agent is not set up: no authentication backend (see tolvane --check)";
        // Two missing settings share one sentence and one caller message, so neither problem hides
        // the other.
        QTest::newRow("neither")
            << ""
            << ""
            << "Every API key will be refused: the application key (applicationKey, TOLVANE_APPLICATION_KEY) "
               "and the "
               "authentication backend (authBackendHost, TOLVANE_AUTH_BACKEND_HOST) are not set."
            << "The agent is not set up: no application key and no authentication backend (see tolvane "
               "--check)";
        // An https:// address is taken as its host when the settings are read; what is left is not a host.
        QTest::newRow("backend as an http address")
            << "valid"
            << "http://auth.example"
            << "Every API key will be refused: the authentication "
               "backend \"http://auth.example\" is not an https:// "
               "address (the backend is reached over https only)."
            << "The agent is not set up: the authentication backend \"http://auth.example\" is not an "
               "https:// address (the backend is reached over https only) (see tolvane --check)";
        // The scheme is right here and only the path is wrong, so the wording differs from that of
        // the http row. Both messages quote the address back.
        QTest::newRow("backend address with a path")
            << "valid"
            << "https://auth.example/api"
            << "Every API key will be refused: the authentication backend \"https://auth.example/api\" is "
               "not a host name "
               "with an optional :port, nor an https:// address without a path."
            << "The agent is not set up: the authentication backend \"https://auth.example/api\" is not a "
               "host name with an "
               "optional :port, nor an https:// address without a path (see tolvane --check)";
        // The prefix is right, but eight Base64 characters hold at most 6 bytes, not 32. Unlike
        // the two address rows, the messages here describe the expected form without repeating the
        // value.
        QTest::newRow("key of the wrong form")
            << "base64:c2hvcnQ="
            << "h"
            << "Every API key will be refused: the application key is not \"base64:\" followed by "
               "the Base64 text of 32 bytes."
            << "The agent is not set up: the application key is not \"base64:\" followed by the "
               "Base64 text of 32 bytes (see tolvane --check)";
    }
    void configurationProblem() {
        QFETCH(QString, applicationKey);
        QFETCH(QString, backendHost);
        QFETCH(QString, sentence);
        QFETCH(QString, callerMessage);
        testing::ServerTestHost host;
        // Any text other than "valid" goes into the settings unchanged, including the empty text
        // for a missing key.
        host.m_settings.applicationKey = applicationKey == u"valid" ? m_appKey : applicationKey;
        host.m_settings.authBackendHost = backendHost;
        QCOMPARE(app::authConfigurationProblem(&host), sentence);
        QCOMPARE(app::notSetUpMessage(&host), callerMessage);
        // The text "any" is no encrypted payload, so with complete settings it is Refused at
        // decryption. With incomplete settings the same text must give NotSetUp, which shows that
        // the set-up problem takes precedence over a bad key.
        QCOMPARE(QCoro::waitFor(app::ServerService(&host).checkAPIKey(QStringLiteral("any"))),
                 sentence.isEmpty() ? app::KeyVerdict::Refused : app::KeyVerdict::NotSetUp);
    }

    void validate_data() {
        // The verdict column separates a key judged bad (Refused) from one that could not be
        // judged (Unavailable). backendAsked is checked on its own because both verdicts occur
        // with and without a request.
        QTest::addColumn<QString>("tokenKind");   // the stub's answer is chosen by the token's prefix
        QTest::addColumn<QStringList>("keyArguments");
        QTest::addColumn<Connectivity>("connectivity");
        QTest::addColumn<app::KeyVerdict>("verdict");
        QTest::addColumn<bool>("backendAsked");
        QTest::addColumn<QString>("consoleLine"); // expected line (prefix match), or empty for none

        const QStringList plain;
        constexpr auto yes = app::KeyVerdict::Accepted;
        constexpr auto no = app::KeyVerdict::Refused;
        constexpr auto unavailable = app::KeyVerdict::Unavailable;
        QTest::newRow("backend 200") << "ok-" << plain << Connectivity::WiFi << yes << true << "";
        QTest::newRow("raw token, backend 200") << "ok-" << QStringList{"--raw"} << Connectivity::WiFi << yes << true << "";
        QTest::newRow("URL-safe key, backend 200") << "ok-" << QStringList{"--url-safe"} << Connectivity::WiFi << yes << true << "";
        // The quotation marks have to survive twice: in the decrypted token, and escaped in the
        // JSON body sent to the backend.
        QTest::newRow("token with quotes, backend 200") << "ok-\"q\"-" << plain << Connectivity::WiFi << yes << true << "";
        QTest::newRow("wired Ethernet counts as online") << "ok-" << plain << Connectivity::Ethernet << yes << true << "";
        QTest::newRow("VPN counts as online") << "ok-" << plain << Connectivity::Vpn << yes << true << "";
        // Success is exactly 200 here: other 2xx answers refuse the key, so a check for the whole
        // 2xx range would fail this row and the next.
        QTest::newRow("backend 201 refuses") << "status-201-" << plain << Connectivity::WiFi << no << true << "";
        QTest::newRow("backend 204 refuses") << "status-204-" << plain << Connectivity::WiFi << no << true << "";
        QTest::newRow("backend 401 refuses") << "status-401-" << plain << Connectivity::WiFi << no << true << "";
        QTest::newRow("backend 500: unavailable") << "status-500-" << plain << Connectivity::WiFi << unavailable << true << "";
        // The redirect answer itself counts as a refusal.
        QTest::newRow("redirect not followed") << "redirect-" << plain << Connectivity::WiFi << no << true << "";
        QTest::newRow("answer not UTF-8: unavailable") << "notutf8-" << plain << Connectivity::WiFi << unavailable << true
                                          << "Error the authentication backend's answer is not UTF-8 text";
        // The token is one the stub would accept, so Unavailable can only come from the
        // connectivity check, which has to stop the request before it is sent.
        QTest::newRow("offline: none") << "ok-" << plain << Connectivity::None << unavailable << false << "";
        QTest::newRow("offline: no kind at all")
            << "ok-" << plain << Connectivity::Empty << unavailable << false << "";
        // In this row and the three after it the token again begins with "ok-". If a damaged key
        // were sent on by mistake, the stub would confirm it and both the verdict and the request
        // count would be wrong.
        QTest::newRow("wrong mac: no backend request") << "ok-" << QStringList{"--mac=wrong"} << Connectivity::WiFi << no << false
                                                       << "Decryption failed: the MAC is invalid";
        QTest::newRow("missing mac: no backend request") << "ok-" << QStringList{"--mac=none"} << Connectivity::WiFi << no << false
                                                         << "Decryption failed: the payload has no \"mac\" text";
        QTest::newRow("truncated: no backend request") << "ok-" << QStringList{"--truncate"} << Connectivity::WiFi << no << false
                                                       << "Decryption failed: the ciphertext is not a whole number of 16-byte blocks";
        QTest::newRow("bad padding: no backend request") << "ok-" << QStringList{"--bad-padding"} << Connectivity::WiFi << no
                                                         << false << "Decryption failed: the padding does not check out";
    }
    void validate() {
        QFETCH(QString, tokenKind);
        QFETCH(QStringList, keyArguments);
        QFETCH(Connectivity, connectivity);
        QFETCH(app::KeyVerdict, verdict);
        QFETCH(bool, backendAsked);
        QFETCH(QString, consoleLine);
        REQUIRE_BACKEND(backend);

        testing::ServerTestHost host;
        // The host and the key maker below must use the same application key, here the fixture's
        // and not m_appKey, or the rows meant to reach the backend would stop at the MAC check.
        host.m_settings.applicationKey = backend->appKey;
        host.m_settings.authBackendHost = backend->host;
        host.m_settings.authBackendCaFile = backend->caFile;
        switch (connectivity) {
        case Connectivity::WiFi: host.setConnectivity({"wifi"}); break;
        case Connectivity::Ethernet: host.setConnectivity({"ethernet"}); break;
        case Connectivity::Vpn: host.setConnectivity({"vpn"}); break;
        case Connectivity::None: host.setConnectivity({"none"}); break;
        case Connectivity::Empty:
            // An empty list differs from the list with "none" above: no kind of connection is
            // reported at all, and that must count as offline too.
            host.setConnectivity({});
            break;
        }
        // --bad-padding keeps only the first 15 bytes of the plaintext; keep the token short then.
        const QString token = keyArguments.contains("--bad-padding") ? QStringLiteral("ok-bad-padding") : testing::uniqueToken(tokenKind);
        const QString key = testing::makeKey(keyArguments + QStringList{"--token=" + token, "--app-key=" + backend->appKey});
        QVERIFY(!key.isEmpty());
        // Remembers the length of the stub's log, which also holds the requests of earlier rows,
        // so that the check for empty tokens below looks only at what this row added.
        const qsizetype logBefore = backend->requests().size();

        testing::StreamCapture out(1);
        const app::KeyVerdict result = QCoro::waitFor(app::ServerService(&host).checkAPIKey(key));
        const QByteArray console = out.text();

        QCOMPARE(result, verdict);
        const QList<QJsonObject> received = backend->requestsWithToken(token);
        QCOMPARE(received.size(), backendAsked ? 1 : 0);
        if (backendAsked) {
            // Exactly the one exchange: POST to the path, JSON content type, the token and nothing else of ours.
            const QJsonObject request = received.first();
            QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
            QCOMPARE(request.value("path").toString(), QStringLiteral("/api/v1/auth/me"));
            QJsonObject expectedBody;
            expectedBody.insert("token", token);
            // Comparing the compact JSON byte for byte also rules out any further member in the
            // body. A token with quotation marks must arrive escaped.
            QCOMPARE(request.value("body").toString().toUtf8(), QJsonDocument(expectedBody).toJson(QJsonDocument::Compact));
            QStringList names;
            for (const QJsonValue& header : request.value("headers").toArray()) {
                // Each header is logged as a pair of name and value. Names are lowered before
                // comparison because HTTP field names ignore case.
                names << header.toArray().at(0).toString().toLower();
                if (names.last() == u"content-type") {
                    QCOMPARE(header.toArray().at(1).toString(), QStringLiteral("application/json"));
                }
            }
            // The value check in the loop runs only for a content-type header that is there, so
            // its presence has to be checked separately.
            QVERIFY(names.contains("content-type"));
            // The caller's encrypted key must stay with the agent; the backend gets the decrypted
            // token in the body only.
            QVERIFY(!names.contains("x-api-key"));
            QVERIFY(!names.contains("authorization"));
        }
        // A key that fails never makes the backend see an empty token.
        const QList<QJsonObject> after = backend->requests().mid(logBefore);
        // A request with an empty token would not be found by the search for this row's token, so
        // all new log entries are searched.
        for (const QJsonObject& entry : after) {
            QVERIFY(!entry.value("body").toString().contains(R"("token":"")"));
        }
        if (consoleLine.isEmpty()) {
            QCOMPARE(console, QByteArray());
        } else {
            // The prefix match leaves the end of the message open, while the newline count still
            // insists on a single line.
            QVERIFY2(console.startsWith(consoleLine.toUtf8()) && console.count('\n') == 1, console.constData());
        }
        QVERIFY(!console.contains(key.toUtf8()));
        QVERIFY(!console.contains(backend->appKey.toUtf8()));
    }

    // Failures of the exchange itself: each is an "Error " line and "unavailable", not a refusal.
    void exchangeFailures_data() {
        QTest::addColumn<QString>("tokenKind");
        QTest::addColumn<QString>("hostOverride");  // empty: the stub
        QTest::addColumn<QString>("caFile"); // "stub": the stub's CA; "absent": a file that does not exist
        QTest::addColumn<QString>("consoleLine");
        QTest::addColumn<int>("maxMs");
        // The port is picked while the table is built and nothing is started on it, so the
        // connection is expected to be refused at once.
        QTest::newRow("backend down") << "ok-" << QString("127.0.0.1:%1").arg(testing::freePort()) << "stub"
                                      << "Error the authentication backend could not be reached: Failed to connect" << 5000;
        QTest::newRow("backend too slow: time limit") << "slow-" << "" << "stub" << "Error the authentication backend did not answer within 1500 ms"
                                                      << 6000;
        // The third column is empty, so no CA file is configured and the stub's certificate has no
        // trusted issuer.
        QTest::newRow("certificate not trusted") << "ok-" << "" << ""
                                                 << "Error the authentication backend could not be reached: SSL certificate problem" << 5000;
        QTest::newRow("CA file missing") << "ok-" << "" << "absent" << "Error the CA file of the authentication backend does not exist" << 5000;
    }
    void exchangeFailures() {
        QFETCH(QString, tokenKind);
        QFETCH(QString, hostOverride);
        QFETCH(QString, caFile);
        QFETCH(QString, consoleLine);
        QFETCH(int, maxMs);
        REQUIRE_BACKEND(backend);
        testing::ServerTestHost host;
        host.m_settings.applicationKey = backend->appKey;
        host.m_settings.authBackendHost = hostOverride.isEmpty() ? backend->host : hostOverride;
        // "stub" gives the fixture's CA file, "absent" the same path with a suffix so that no file
        // is found, and anything else an empty setting.
        host.m_settings.authBackendCaFile = caFile == u"stub" ? backend->caFile : caFile == u"absent" ? backend->caFile + ".absent" : QString();
        // The "too slow" row expects this number in its message, so the two must change together.
        // Its bound of 6000 ms leaves 4500 ms of slack for a busy machine.
        host.m_settings.backendTimeoutMs = 1500;
        const QString token = testing::uniqueToken(tokenKind);
        const QString key = testing::makeKey({"--token=" + token, "--app-key=" + backend->appKey});

        QElapsedTimer clock;
        // Started after the key is made, so the time the key maker takes does not count against
        // the row's limit.
        clock.start();
        testing::StreamCapture out(1);
        const app::KeyVerdict result = QCoro::waitFor(app::ServerService(&host).checkAPIKey(key));
        const QByteArray console = out.text();
        // The key is good in every row, so Refused would wrongly blame the caller for a failure
        // between agent and backend.
        QCOMPARE(result, app::KeyVerdict::Unavailable);
        QVERIFY2(clock.elapsed() < maxMs, QByteArray::number(clock.elapsed()).constData());
        QVERIFY2(console.startsWith(consoleLine.toUtf8()) && console.count('\n') == 1, console.constData());
        QVERIFY(!console.contains(key.toUtf8()));
    }

    // With the settings incomplete nothing is decrypted or sent.
    void incompleteSettingsRefuseEverything() {
        REQUIRE_BACKEND(backend);
        testing::ServerTestHost host;
        // Only the application key is set; the backend address is left at the test host's default.
        // The key below is made properly, so it is not the key that causes the refusal.
        host.m_settings.applicationKey = backend->appKey;
        const QString token = testing::uniqueToken("ok-");
        const QString key = testing::makeKey({"--token=" + token, "--app-key=" + backend->appKey});
        testing::StreamCapture out(1);
        // validateAPIKey gives a plain yes or no, so the caller learns only that the key was not
        // accepted, not which verdict lay behind it.
        QVERIFY(!QCoro::waitFor(app::ServerService(&host).validateAPIKey(key)));
        QCOMPARE(out.text(), QByteArray());
        // Zero queries show that the settings are checked before the connectivity, so an agent
        // that is not set up does not even look at the network.
        QCOMPARE(host.connectivityQueries(), 0);
        QVERIFY(backend->requestsWithToken(token).isEmpty());
    }
};

// Starts a core application without a GUI, so no display is needed while QCoro::waitFor still has
// an event loop. The moc include has to follow because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestServerService)
#include "tst_server_service.moc"
