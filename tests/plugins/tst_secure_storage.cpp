/*
 * Exercises the secure storage plugin through its channel against three surroundings: no bus, a
 * private bus without a secret store, and that bus with a GNOME Keyring on it. The bus is started
 * once for the whole run and the keyring only by the round-trip test, and both live in one
 * temporary folder. The cases that expect no store must therefore run before the round trip, and
 * the locked-store case after it. Errors are checked by code, while stored items are also counted
 * by asking the keyring directly, past the plugin.
 */
#include "channel_call.h"

#include "plugins/secure_storage_plugin.h"

#include <QCborMap>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using plugins::SecureStoragePlugin;
using runtime::MethodAnswer;

namespace {

constexpr const char* kChannel = SecureStoragePlugin::kChannel;

// Keys go through QLatin1String, so they must be plain Latin-1 text. Inserting a key twice keeps
// only the later value.
QCborMap args(std::initializer_list<std::pair<const char*, QCborValue>> entries) {
    QCborMap map;
    for (const auto& [key, value] : entries) {
        map.insert(QLatin1String(key), value);
    }
    return map;
}

// A session bus of our own, with no service files: nothing is started on demand, so the only
// secret store on it is the one a test starts.
class PrivateBus {
public:
    // Starts the daemon and waits for its address. Each failure on the way leaves the address
    // empty instead of reporting anything, so the caller has to test it before connecting.
    explicit PrivateBus(const QString& folder) {
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        // With tmpdir the daemon picks its own socket name under /tmp, so the address can't be
        // known in advance and has to be read back from its output.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:tmpdir=/tmp</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n");
        // Flushes the buffered text to disk before the daemon starts and reads it.
        file.close();
        // Without forking, the daemon stays the direct child of m_daemon, so terminate() reaches
        // it. Descriptor 1 sends the address to standard output, where QProcess can read it.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000)) {
            return;
        }
        // A chunk of output may end in mid-line, so this waits until a full line is there. The 5
        // seconds apply to each wait; a timeout or an exit of the daemon ends the loop, and with
        // no output readLine() then gives an empty address.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // Waits after asking the daemon to stop, since destroying a QProcess that is still running
    // kills the process.
    ~PrivateBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus did not come up.
    QString address;

private:
    QProcess m_daemon;
};

} // namespace

class TestSecureStorage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        m_bus = std::make_unique<PrivateBus>(m_folder.path());
        // A skip or failure in initTestCase() keeps all the test functions from running, so they
        // can use m_bus without checking it.
        REQUIRE_OR_SKIP(!m_bus->address.isEmpty(), "needs dbus-daemon (package dbus-daemon)");
    }

    // The keyring is a client of the bus, so it is stopped first. Its pointer is still null when
    // the round trip was skipped or never reached.
    void cleanupTestCase() {
        if (m_keyring) {
            m_keyring->terminate();
            m_keyring->waitForFinished(5000);
        }
        m_keyring.reset();
        m_bus.reset();
    }

    // Argument errors are the caller's, whatever the platform has: they come first.
    void invalidArguments_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QCborValue>("arguments");
        QTest::newRow("read without arguments") << "read" << QCborValue(QCborSimpleType::Undefined);
        QTest::newRow("key not a text") << "read" << QCborValue(args({{"key", 42}}));
        QTest::newRow("empty key") << "delete" << QCborValue(args({{"key", ""}}));
        QTest::newRow("write without a value") << "write" << QCborValue(args({{"key", "token"}}));
        // A QByteArray becomes a CBOR byte string, a different type from text, so this row has a
        // value present but of the wrong type.
        QTest::newRow("write with a value that is no text")
            << "write" << QCborValue(args({{"key", "token"}, {"value", QByteArray("raw")}}));
    }
    void invalidArguments() {
        QFETCH(QString, method);
        QFETCH(QCborValue, arguments);
        runtime::BinaryMessenger messenger;
        // Qt keeps bus connections by name, so the rows share the one called "args".
        SecureStoragePlugin plugin(&messenger,
                                   QDBusConnection::connectToBus(m_bus->address, QStringLiteral("args")));
        const MethodAnswer answer = testing::callChannel(&messenger, kChannel, method, arguments);
        QCOMPARE(answer.kind(), MethodAnswer::Kind::Error);
        QCOMPARE(answer.channelError().code, QStringLiteral("INVALID_ARGUMENTS"));
        QCOMPARE(testing::callChannel(&messenger, kChannel, QStringLiteral("clear")).kind(),
                 MethodAnswer::Kind::NotImplemented);
    }

    // Where no store runs, every method says so; nothing is kept anywhere else instead.
    void noSecretStore_data() {
        QTest::addColumn<bool>("withBus");
        QTest::addColumn<QString>("method");
        // Two bus states times three methods give six rows, each with its own name in the test
        // output.
        for (const bool withBus : {false, true}) {
            for (const char* method : {"read", "write", "delete"}) {
                QTest::addRow("%s, %s", withBus ? "bus without a store" : "no bus at all", method)
                    << withBus << QString::fromLatin1(method);
            }
        }
    }
    void noSecretStore() {
        QFETCH(bool, withBus);
        QFETCH(QString, method);
        // Guards the order of the tests: once the keyring has been started, the "bus without a
        // store" rows would no longer test what they say.
        QVERIFY(!m_keyring);
        // Nothing creates a socket at the no-bus path, so connecting there fails and the plugin
        // gets a disconnected connection.
        const QString address =
            withBus ? m_bus->address : QStringLiteral("unix:path=") + m_folder.path() + "/no-bus";
        runtime::BinaryMessenger messenger;
        // The connection name differs between the two bus states; with a shared name Qt would hand
        // back the first connection and ignore the second address.
        SecureStoragePlugin plugin(
            &messenger, QDBusConnection::connectToBus(address, QStringLiteral("none-%1").arg(withBus)));
        const MethodAnswer answer = testing::callChannel(
            &messenger, kChannel, method, args({{"key", "apiToken"}, {"value", "s3cret-value"}}));
        QCOMPARE(answer.kind(), MethodAnswer::Kind::Error);
        QCOMPARE(answer.channelError().code, QStringLiteral("NO_SECRET_STORE"));
        QVERIFY(answer.channelError().message.contains(QStringLiteral("secret store")));
        // The error text must not carry any of the value that was to be stored.
        QVERIFY(!answer.channelError().message.contains(QStringLiteral("s3cret")));
    }

    // Against a real GNOME Keyring on the private bus.
    void roundTripThroughTheKeyring() {
        startKeyring();
        // QVERIFY and QSKIP inside startKeyring() return only from that helper, so the outcome is
        // checked again here. A failure shows in currentTestFailed(); a skip for a missing
        // executable leaves m_keyring null.
        if (QTest::currentTestFailed() || !m_keyring) {
            return;
        }
        runtime::BinaryMessenger messenger;
        SecureStoragePlugin plugin(&messenger, keyringBus());
        const auto call = [&messenger](const char* method, const QCborMap& arguments) {
            return testing::callChannel(&messenger, kChannel, QLatin1String(method), arguments);
        };

        // Reading a key that was never written is a success with a null value, not an error.
        MethodAnswer answer = call("read", args({{"key", "apiToken"}}));
        QVERIFY(answer.isSuccess());
        QVERIFY(answer.value().isNull());

        // Letters outside ASCII show that the text survives the trip to the store and back
        // unchanged.
        const QString first = QStringLiteral("Bürø ✓ first");
        QVERIFY(call("write", args({{"key", "apiToken"}, {"value", first}})).isSuccess());
        QVERIFY(call("write", args({{"key", "other"}, {"value", "unrelated"}})).isSuccess());
        answer = call("read", args({{"key", "apiToken"}}));
        QVERIFY(answer.isSuccess());
        QCOMPARE(answer.value().toString(), first);

        // A second write replaces the value: one item, not two.
        QVERIFY(call("write", args({{"key", "apiToken"}, {"value", "second"}})).isSuccess());
        QCOMPARE(call("read", args({{"key", "apiToken"}})).value().toString(), QStringLiteral("second"));
        QCOMPARE(itemsInKeyring(QStringLiteral("apiToken")), 1);

        // An empty value is a value, not an absence.
        QVERIFY(call("write", args({{"key", "empty"}, {"value", ""}})).isSuccess());
        answer = call("read", args({{"key", "empty"}}));
        // The type is checked first because toString() on a null value also gives an empty string,
        // and the compare below would pass for a missing item.
        QVERIFY(answer.value().isString());
        QCOMPARE(answer.value().toString(), QString());

        QVERIFY(call("delete", args({{"key", "apiToken"}})).isSuccess());
        QVERIFY(call("read", args({{"key", "apiToken"}})).value().isNull());
        QCOMPARE(itemsInKeyring(QStringLiteral("apiToken")), 0);
        // Deleting one key must leave the others alone, which is why "other" was written earlier.
        QCOMPARE(call("read", args({{"key", "other"}})).value().toString(), QStringLiteral("unrelated"));
        // Deleting a key that is already gone still succeeds.
        QVERIFY(call("delete", args({{"key", "apiToken"}})).isSuccess());
    }

    // Locked, with no way to show an unlock dialog: the answer is a clear error, not a hang.
    void lockedStoreThatCannotAsk() {
        if (!m_keyring) {
            QSKIP("the keyring did not start");
        }
        runtime::BinaryMessenger messenger;
        SecureStoragePlugin plugin(&messenger, keyringBus());
        // Stores an item while the keyring is unlocked, so the later read asks for something that
        // exists but is locked.
        QVERIFY(testing::callChannel(&messenger, kChannel, "write", args({{"key", "held"}, {"value", "v"}}))
                    .isSuccess());
        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        // Lock takes a list of object paths, here just the login collection that --unlock opened.
        lock.setArguments({QVariant::fromValue(QList<QDBusObjectPath>{
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))})});
        const QDBusMessage locked = keyringBus().call(lock);
        QCOMPARE(locked.type(), QDBusMessage::ReplyMessage);

        QElapsedTimer clock;
        clock.start();
        const MethodAnswer answer =
            testing::callChannel(&messenger, kChannel, "read", args({{"key", "held"}}));
        // QtDBus waits about 25 seconds for a reply by default, so a read that sat out such a
        // timeout would fail this limit of 10 seconds.
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(answer.kind(), MethodAnswer::Kind::Error);
        QCOMPARE(answer.channelError().code, QStringLiteral("SECRET_STORE_LOCKED"));
    }

private:
    // The fixed name makes repeated calls return the same connection, so the plugin, the lock call
    // and the item search all reach the keyring as one client.
    QDBusConnection keyringBus() {
        return QDBusConnection::connectToBus(m_bus->address, QStringLiteral("keyring"));
    }

    // Returns early on a skip or failure, so callers must check both currentTestFailed() and
    // m_keyring before going on.
    void startKeyring() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        REQUIRE_OR_SKIP(!daemon.isEmpty(), "needs gnome-keyring-daemon (package gnome-keyring)");
        const QString home = m_folder.filePath(QStringLiteral("home"));
        const QString runtimeDir = m_folder.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(runtimeDir));
        // The XDG rules ask for a runtime directory that only its owner can access, mode 0700.
        QFile::setPermissions(runtimeDir,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        // An inherited XDG_DATA_HOME would take precedence over HOME and lead the daemon to the
        // user's own keyrings, so both are redirected into the temporary folder.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        // Keeps the daemon from reaching the X display for an unlock prompt, which
        // lockedStoreThatCannotAsk() depends on.
        environment.remove(QStringLiteral("DISPLAY"));
        m_keyring = std::make_unique<QProcess>();
        m_keyring->setProcessEnvironment(environment);
        m_keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --unlock reads the login keyring's password from standard input and creates it.
        m_keyring->start(daemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                  QStringLiteral("--components=secrets")});
        QVERIFY(m_keyring->waitForStarted(5000));
        m_keyring->write("test-password");
        // Closing the channel, once the pending bytes are written, marks the end of the password;
        // no newline is sent.
        m_keyring->closeWriteChannel();
        QDBusConnection bus = keyringBus();
        // A running process has not necessarily claimed its bus name yet, so this polls for up to
        // 10 seconds before the plugin is used.
        QTRY_VERIFY_WITH_TIMEOUT(
            bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")), 10000);
    }

    // Counts the items whose "key" attribute matches, or gives -1 if the search fails, so that a
    // failed call can't pass for an expected count of 0.
    int itemsInKeyring(const QString& key) {
        QDBusMessage search = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        search.setArguments({QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("key"), key}})});
        const QDBusMessage reply = keyringBus().call(search);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            return -1;
        }
        // SearchItems replies with unlocked and locked items in separate lists. One unlocked and
        // no locked item give 1 + 0 = 1; a duplicate left by a second write would give 2.
        return static_cast<int>(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size() +
                                qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size());
    }

    // Declared first so that it is destroyed last, after the processes that use files in it.
    QTemporaryDir m_folder;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<QProcess> m_keyring;
};

// Creates a QCoreApplication, which is enough for D-Bus and the event loop, so the tests need no
// display.
QTEST_GUILESS_MAIN(TestSecureStorage)
#include "tst_secure_storage.moc"
