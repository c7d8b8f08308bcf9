/*
 * Checks how network interfaces, described by small files in the manner of /sys/class/net, are
 * turned into kinds of connection such as "wifi" or "vpn". addInterface() builds such a tree in a
 * temporary folder from short text lines, and Connectivity is then pointed at that folder. The
 * table covers single interfaces and mixtures; later tests rewrite state files between calls to
 * see which answers are read afresh and which are kept. The last test uses the machine's real
 * interfaces and so checks only the form of the answer.
 */
#include "runtime/connectivity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using runtime::Connectivity;

namespace {

// Builds one interface folder of a fake /sys/class/net from a line such as
// "wlan0 up type=1 device wireless": the name, then its state ("up", "down", "unknown",
// "dormant"), then "key=value" files ("carrier=1", "type=1", "devtype=wlan" for uevent) and bare
// words for entries that only need to exist ("device", "wireless", "tun_flags"). "link" makes
// the folder a symbolic link into a devices folder, as the kernel does.
void addInterface(const QString& root, const QString& entry) {
    const QStringList words = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString name = words.first();
    const bool link = words.contains(QStringLiteral("link"));
    // Lies beside the root, not in it, or the folder of real entries would itself be listed as an
    // interface.
    const QString devices = root + QStringLiteral("/../devices");
    const QString folder = link ? devices + QLatin1Char('/') + name : root + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(folder));
    if (link) {
        QVERIFY(QFile::link(folder, root + QLatin1Char('/') + name));
    }
    const auto write = [&folder](const QString& file, const QString& text) {
        QFile out(folder + QLatin1Char('/') + file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text.toLatin1() + '\n');
    };
    // Collected here and written after the loop, since a later word may still put a DEVTYPE line
    // in front.
    QString uevent = QStringLiteral("INTERFACE=%1\nIFINDEX=3").arg(name);
    for (const QString& word : words.mid(1)) {
        if (word == QLatin1String("link")) {
            continue;
        }
        if (word == QLatin1String("up") || word == QLatin1String("down") ||
            word == QLatin1String("unknown") || word == QLatin1String("dormant")) {
            write(QStringLiteral("operstate"), word);
        } else if (word.startsWith(QLatin1String("devtype="))) {
            // mid(8) drops "devtype=", so for wlan0 "devtype=wlan" gives "DEVTYPE=wlan", then
            // "INTERFACE=wlan0" and "IFINDEX=3". This branch must stay ahead of the general '='
            // one, which would write a file named devtype instead.
            uevent = QStringLiteral("DEVTYPE=%1\n").arg(word.mid(8)) + uevent;
        } else if (word.contains(QLatin1Char('='))) {
            write(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
        } else {
            // Made as an empty folder, even for names that are files in a real tree; nothing can
            // be read from it.
            QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + word));
        }
    }
    write(QStringLiteral("uevent"), uevent);
}

} // namespace

class TestConnectivity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void interfaceList_data() {
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QStringList>("expected");
        // Splits at commas: "wifi,ethernet" gives a list of two, in that order.
        const auto kinds = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(',')); };

        QTest::newRow("no interfaces") << QStringList{} << kinds("none");
        QTest::newRow("loopback alone") << QStringList{"lo unknown carrier=1 type=772"} << kinds("none");
        // The type decides, not the name: state, carrier and device would otherwise all speak for
        // a real link.
        QTest::newRow("loopback by type under another name")
            << QStringList{"loop0 up carrier=1 type=772 device"} << kinds("none");
        QTest::newRow("physical ethernet up")
            << QStringList{"lo unknown carrier=1 type=772", "eth0 up type=1 device"} << kinds("ethernet");
        QTest::newRow("kernel layout with symbolic links")
            << QStringList{"enp3s0 up type=1 device link", "lo unknown carrier=1 type=772 link"}
            << kinds("ethernet");
        QTest::newRow("ethernet with the cable out")
            << QStringList{"eth0 down carrier=0 type=1 device"} << kinds("none");
        // Differs from the ethernet row above in the missing "device" entry alone, and that turns
        // "ethernet" into "other".
        QTest::newRow("bridge without a device") << QStringList{"docker0 up type=1"} << kinds("other");
        // Here a device is present, but the kind named in uevent outweighs it.
        QTest::newRow("bridge that names its kind")
            << QStringList{"br0 up type=1 device devtype=bridge"} << kinds("other");
        QTest::newRow("wifi") << QStringList{"wlp2s0 up type=1 device wireless"} << kinds("wifi");
        QTest::newRow("wifi known by its uevent")
            << QStringList{"wlan0 up type=1 device devtype=wlan"} << kinds("wifi");
        // Dormant does not count as connected, although everything else matches the working wifi
        // row.
        QTest::newRow("wifi not yet associated")
            << QStringList{"wlan0 dormant type=1 device wireless"} << kinds("none");
        // The state "unknown" counts as connected only together with carrier=1; the next row drops
        // the carrier and expects "none".
        QTest::newRow("tun reports unknown with a carrier")
            << QStringList{"tun0 unknown carrier=1 type=65534 tun_flags"} << kinds("vpn");
        QTest::newRow("tun without a carrier")
            << QStringList{"tun0 unknown type=65534 tun_flags"} << kinds("none");
        // tun_flags outweighs type=1, which would otherwise suggest ethernet.
        QTest::newRow("tap is ethernet-typed but a tunnel")
            << QStringList{"tap0 up type=1 tun_flags"} << kinds("vpn");
        QTest::newRow("wireguard") << QStringList{"wg0 unknown carrier=1 type=65534 devtype=wireguard"}
                                   << kinds("vpn");
        QTest::newRow("ppp") << QStringList{"ppp0 unknown carrier=1 type=512"} << kinds("vpn");
        QTest::newRow("ipsec") << QStringList{"ipsec0 up type=768"} << kinds("vpn");
        QTest::newRow("mobile modem")
            << QStringList{"wwan0 up type=519 device devtype=wwan"} << kinds("mobile");
        // Only the name sets this apart from a physical ethernet port, which has the same state,
        // type and device.
        QTest::newRow("bluetooth PAN") << QStringList{"bt-pan up type=1 device"} << kinds("bluetooth");
        // The result follows a fixed order of kinds, not that of the interfaces: tun0 comes first
        // here, yet "vpn" is third. eth0 is down and lo is loopback, so neither adds anything.
        QTest::newRow("several, reported in a fixed order")
            << QStringList{"tun0 unknown carrier=1 type=65534 tun_flags",
                           "eth1 up type=1 device",
                           "wlp2s0 up type=1 device wireless",
                           "eth0 down type=1 device",
                           "lo unknown carrier=1 type=772",
                           "virbr0 up type=1"}
            << kinds("wifi,ethernet,vpn,other");
        QTest::newRow("two of one kind count once")
            << QStringList{"eth0 up type=1 device", "eth1 up type=1 device"} << kinds("ethernet");
        // Only a uevent file is written, so there is no operstate to read; that counts as not
        // connected.
        QTest::newRow("folder without state files") << QStringList{"eth0"} << kinds("none");
    }
    void interfaceList() {
        QFETCH(QStringList, interfaces);
        QFETCH(QStringList, expected);
        QTemporaryDir sys;
        // Two levels deep, so that the devices folder beside the root still lies inside the
        // temporary folder and is removed with it.
        const QString root = sys.filePath(QStringLiteral("class/net"));
        QVERIFY(QDir().mkpath(root));
        for (const QString& entry : interfaces) {
            addInterface(root, entry);
        }
        QCOMPARE(Connectivity::kindsFromInterfaceList(root), expected);
    }

    // An unreadable path gives the same answer as an empty list, not an empty result.
    void missingInterfaceListMeansNone() {
        QCOMPARE(Connectivity::kindsFromInterfaceList(QStringLiteral("/nonexistent/class/net")),
                 QStringList{QStringLiteral("none")});
    }

    // Read afresh on every call: a link that goes down shows at once, and only "none" is offline.
    void checkReadsAfresh() {
        QTemporaryDir sys;
        const QString root = sys.filePath(QStringLiteral("net"));
        QVERIFY(QDir().mkpath(root));
        addInterface(root, QStringLiteral("wlan0 up type=1 device wireless"));
        addInterface(root, QStringLiteral("wg0 unknown carrier=1 type=65534 devtype=wireguard"));

        // One object serves all the calls below; a fresh one each time would not show whether an
        // old answer was kept.
        const Connectivity connectivity(root, false);
        QCOMPARE(connectivity.check(), (QStringList{"wifi", "vpn"}));
        QVERIFY(connectivity.isOnline());

        const auto setState = [&root](const char* name, const char* state) {
            QFile operstate(root + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/operstate"));
            QVERIFY(operstate.open(QIODevice::WriteOnly | QIODevice::Truncate));
            operstate.write(QByteArray(state) + '\n');
        };
        setState("wlan0", "down");
        QCOMPARE(connectivity.check(), (QStringList{"vpn"}));
        QVERIFY(connectivity.isOnline());
        // The state file still says "unknown", so taking away the carrier is enough to end the
        // tunnel's connection.
        QFile::remove(root + QStringLiteral("/wg0/carrier"));
        QCOMPARE(connectivity.check(), (QStringList{"none"}));
        QVERIFY(!connectivity.isOnline());
    }

    // For callers that ask before every request: "online" is kept for the age asked, "offline"
    // never, so a connection that comes back counts at once.
    void onlineKeptOfflineNot() {
        QTemporaryDir sys;
        const QString root = sys.filePath(QStringLiteral("net"));
        QVERIFY(QDir().mkpath(root));
        addInterface(root, QStringLiteral("eth0 up type=1 device"));
        const auto setState = [&root](const char* state) {
            QFile operstate(root + QStringLiteral("/eth0/operstate"));
            QVERIFY(operstate.open(QIODevice::WriteOnly | QIODevice::Truncate));
            operstate.write(QByteArray(state) + '\n');
        };
        const Connectivity connectivity(root, false);
        const std::chrono::hours long_(1);
        const std::chrono::milliseconds none(0);
        // This first call reads the files and starts the age of the "online" answer that the next
        // calls rely on.
        QVERIFY(connectivity.isOnlineWithin(long_));
        setState("down");
        QVERIFY(connectivity.isOnlineWithin(long_)); // still within the hour
        QVERIFY(!connectivity.isOnline());           // the plain question reads afresh
        // With an age of zero an earlier "online" is never recent enough, so the files are read.
        QVERIFY(!connectivity.isOnlineWithin(none));
        // The order matters: the same question was answered "online" just above, and the reads in
        // between, which found the link down, have replaced that answer.
        QVERIFY(!connectivity.isOnlineWithin(long_)); // offline was not kept: read again
        setState("up");
        QVERIFY(connectivity.isOnlineWithin(long_));
    }

    // As the program makes it, on this machine: whatever it finds, the answer keeps to the
    // vocabulary the backend call relies on, and "none" never stands beside another kind.
    void checkOnThisMachine() {
        // The default constructor takes the real interface list, so no particular kind can be
        // expected here.
        const QStringList kinds = Connectivity().check();
        QVERIFY(!kinds.isEmpty());
        const QStringList known{"wifi",      "ethernet",  "mobile", "vpn",
                                "bluetooth", "satellite", "other",  "none"};
        for (const QString& kind : kinds) {
            QVERIFY2(known.contains(kind), qPrintable(kind));
        }
        // Either "none" is absent or it is the only entry.
        QVERIFY(!kinds.contains(QStringLiteral("none")) || kinds.size() == 1);
    }
};

QTEST_GUILESS_MAIN(TestConnectivity)
#include "tst_connectivity.moc"
