// AppProvider against a fake print service.

#include "fake_print_service.h"
#include "tst_server_support.h"

#include "raw_client.h"

#include "app/api/server.h"
#include "app/config/settings_reader.h"
#include "app/dashboard/app_provider.h"
#include "app/dashboard/design.h"
#include "app/dashboard/test_page.h"
#include "app/printing/print_event_feed.h"
#include "runtime/settings.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <limits>

using app::AppProvider;
using Answer = testing::FakeAnswer;
// QTest::addColumn and QFETCH carry values in a QVariant, so the answer type has to be known to
// the meta-type system before the tables below can hold it.
Q_DECLARE_METATYPE(testing::FakeAnswer)

namespace {

// One printer as "printerlist" reports it. Name and queue name are the same text here, and the
// paper is 210 x 297 mm.
QCborMap record(const QString& name, bool isDefault) {
    return QCborMap{{QStringLiteral("name"), name},
                    {QStringLiteral("isDefault"), isDefault},
                    {QStringLiteral("cupsName"), name},
                    {QStringLiteral("paperWidth"), 210.0},
                    {QStringLiteral("paperHeight"), 297.0}};
}

// The order matters: tests read the default printer at index 0 and the other at index 1. The
// umlaut shows that a name survives the way from CBOR to the provider's list.
QCborArray twoPrinters() {
    return QCborArray{record(QStringLiteral("Office Laser"), true), record(QStringLiteral("Label Büro"), false)};
}

// A record without a name gives an empty text instead of being dropped, so the result is as long
// as the list it came from.
QStringList names(const QVariantList& printers) {
    QStringList result;
    for (const QVariant& printer : printers) {
        result << printer.toMap().value(QStringLiteral("name")).toString();
    }
    return result;
}

/// The state as each notification left it.
struct Snapshot {
    bool isLoading;
    QStringList printers;
};

} // namespace

// Qt Test runs the private slots, once per row where a matching _data function exists. Each run
// gets its own fake service from init(), scripts its answers, drives a provider and then checks
// both the provider's state and the calls the fake recorded. loadedProvider() stands outside the
// slots so that it isn't run as a test.
class TestAppProvider : public QObject {
    Q_OBJECT

    testing::FakePrintService* m_channel = nullptr;

    /// A provider whose list already holds the two printers.
    std::unique_ptr<AppProvider> loadedProvider() {
        // The provider keeps working with m_channel, so it must not outlive the test function:
        // cleanup() deletes the fake right after. Holding it in a local unique_ptr, as the callers
        // do, gives that order.
        auto provider = std::make_unique<AppProvider>(m_channel);
        m_channel->answer(QStringLiteral("printerlist"), Answer::success(twoPrinters()));
        // Runs the event loop until the fetch is done, so the caller gets a provider with both
        // records in place and no load still running.
        QCoro::waitFor(provider->fetchPrintersTask());
        // Forgets the fetch made here. Callers count calls from zero, and the "job" row of
        // followsEvents expects no listing at all.
        m_channel->clearCalls();
        return provider;
    }

private Q_SLOTS:
    // Runs before each test and each data row, so scripted answers and recorded calls don't carry
    // over from one row to the next.
    void init() { m_channel = new testing::FakePrintService(this); }

    // Runs after each row, even a failed one. The test's local providers have already been
    // destroyed by then.
    void cleanup() { delete m_channel; }

    // Before any fetch or server report, the list is empty and the port is the default. The server
    // already counts as starting, though not as running, until setServerInfo() or a restart brings
    // an outcome.
    void freshState() {
        const AppProvider provider(m_channel);
        QVERIFY(provider.printers().isEmpty());
        QCOMPARE(provider.isLoading(), false);
        QCOMPARE(provider.serverStatus(), QStringLiteral("Initializing..."));
        QCOMPARE(provider.port(), 4545);
        QCOMPARE(provider.isServerRunning(), false);
        QCOMPARE(provider.isServerStarting(), true);
    }

    // The scheduler's events stand in for a clock: a job's change announces jobsChanged; a queue's
    // change, a queue added or removed, or events followed again after a loss read the list once
    // for a burst.
    void followsEvents_data() {
        // The kinds travel through the table as plain ints and are cast back to the enum when the
        // events are built.
        QTest::addColumn<QList<int>>("kinds"); // printing::PrintEvent::Kind values, in order
        QTest::addColumn<int>("jobsChanged");
        QTest::addColumn<int>("listings");
        using Kind = printing::PrintEvent::Kind;
        // Job changes are not merged: two events give two announcements. Queue changes are, as the
        // burst row shows with three events and one listing.
        QTest::newRow("job") << QList<int>{int(Kind::Job), int(Kind::Job)} << 2 << 0;
        QTest::newRow("queue state") << QList<int>{int(Kind::Printer)} << 0 << 1;
        QTest::newRow("queue added, burst")
            << QList<int>{int(Kind::PrinterAdded), int(Kind::Printer), int(Kind::PrinterAdded)} << 0 << 1;
        QTest::newRow("queue removed") << QList<int>{int(Kind::PrinterRemoved)} << 0 << 1;
        // While events were lost both jobs and queues may have changed, so this one kind causes an
        // announcement and a listing.
        QTest::newRow("resubscribed") << QList<int>{int(Kind::Resubscribed)} << 1 << 1;
    }
    void followsEvents() {
        QFETCH(QList<int>, kinds);
        QFETCH(int, jobsChanged);
        QFETCH(int, listings);
        const std::unique_ptr<AppProvider> provider = loadedProvider();
        app::PrintEventFeed feed(nullptr);
        provider->setEventFeed(&feed);
        QSignalSpy announced(provider.get(), &AppProvider::jobsChanged);
        // The events are added back to back without returning to the event loop, which makes them
        // one burst.
        for (const int kind : kinds) {
            printing::PrintEvent event;
            event.kind = printing::PrintEvent::Kind(kind);
            feed.add(event);
        }
        // A fixed wait is needed because some rows expect zero: QTRY_COMPARE would accept a zero
        // at once, before a late listing could show up.
        QTest::qWait(600); // past the burst's wait
        QCOMPARE(announced.size(), jobsChanged);
        QCOMPARE(m_channel->callCount(QStringLiteral("printerlist")), listings);
    }

    void fetchPrinters_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QStringList>("expected");

        // Same names in the same order as twoPrinters(), since the lists are compared element by
        // element.
        const QStringList previous{QStringLiteral("Office Laser"), QStringLiteral("Label Büro")};
        QTest::newRow("new list replaces the old")
            << Answer::success(QCborArray{record(QStringLiteral("Photo"), false)})
            << QStringList{QStringLiteral("Photo")};
        // An empty list that arrives as a success is a real answer and clears the old one, unlike
        // the failures in the rows that follow.
        QTest::newRow("empty list") << Answer::success(QCborArray()) << QStringList();
        // The printers are still installed while the scheduler is away: no list would say "none".
        QTest::newRow("scheduler away keeps") << Answer::failure(printing::ErrorCode::SchedulerUnavailable,
                                                                 QStringLiteral("CUPS scheduler unavailable"))
                                              << previous;
        QTest::newRow("busy keeps") << Answer::failure(printing::ErrorCode::ServiceBusy,
                                                       QStringLiteral("busy"))
                                    << previous;
    }

    void fetchPrinters() {
        QFETCH(Answer, answer);
        QFETCH(QStringList, expected);

        const auto provider = loadedProvider();
        m_channel->answer(QStringLiteral("printerlist"), answer);
        std::vector<Snapshot> snapshots;
        // Connected only after loadedProvider() has finished, so the notifications of the first
        // load are not among the snapshots. Each snapshot copies the state at the moment of the
        // signal, which a look at the provider afterwards could not recover.
        connect(provider.get(), &AppProvider::changed, this,
                [&] { snapshots.push_back({provider->isLoading(), names(provider->printers())}); });

        // Only starts the load. The result comes through the event loop, which the next check
        // keeps running until both notifications are in.
        provider->fetchPrinters();
        QTRY_COMPARE(snapshots.size(), size_t(2));
        // First: loading, with the old list still there. Then: done, with the outcome.
        QCOMPARE(snapshots[0].isLoading, true);
        QCOMPARE(snapshots[0].printers.size(), 2);
        QCOMPARE(snapshots[1].isLoading, false);
        QCOMPARE(snapshots[1].printers, expected);
        QCOMPARE(names(provider->printers()), expected);
        QCOMPARE(m_channel->callCount(QStringLiteral("printerlist")), 1);
        // Gives a surplus third notification time to arrive, because the wait above ends as soon
        // as there are two.
        QTest::qWait(20);
        QCOMPARE(snapshots.size(), size_t(2));
    }

    // The CBOR records must reach the list as variant maps, readable by key, with the flag, the
    // number and the non-ASCII name intact.
    void recordsArriveAsMaps() {
        const auto provider = loadedProvider();
        const QVariantMap first = provider->printers().at(0).toMap();
        QCOMPARE(first.value(QStringLiteral("isDefault")), QVariant(true));
        QCOMPARE(first.value(QStringLiteral("paperWidth")).toDouble(), 210.0);
        QCOMPARE(provider->printers().at(1).toMap().value(QStringLiteral("name")).toString(),
                 QStringLiteral("Label Büro"));
    }

    // Only a call that succeeds with the value true leads to a reload. "refused" is also a
    // successful call, but its value is false, so it has to behave like the failures.
    void setDefaultPrinter_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("reloads");

        QTest::newRow("accepted") << Answer::success(true) << true;
        QTest::newRow("refused") << Answer::success(false) << false;
        // A failure ends the operation without touching the state.
        QTest::newRow("not saved") << Answer::failure(
                                          printing::ErrorCode::DefaultNotSet,
                                          QStringLiteral("Failed to set system default printer: x"))
                                   << false;
        QTest::newRow("scheduler away") << Answer::failure(printing::ErrorCode::SchedulerUnavailable,
                                                           QStringLiteral("CUPS scheduler unavailable"))
                                        << false;
    }

    void setDefaultPrinter() {
        QFETCH(Answer, answer);
        QFETCH(bool, reloads);

        const auto provider = loadedProvider();
        m_channel->answer(QStringLiteral("setDefaultPrinter"), answer);
        QSignalSpy changed(provider.get(), &AppProvider::changed);

        // Waits for the whole operation, including a reload if there is one, so the counts below
        // can be compared directly without polling.
        QCoro::waitFor(provider->setDefaultPrinterTask(QStringLiteral("Label Büro")));

        const auto& calls = m_channel->calls();
        // loadedProvider() cleared the record, so the first call is the one made here. A reload
        // may only come after it.
        QCOMPARE(calls.front().method, QStringLiteral("setDefaultPrinter"));
        // Compares the whole map, so an additional argument would fail as well as a wrong name.
        QCOMPARE(calls.front().arguments.toMap(), QCborMap({{QStringLiteral("printerName"), QStringLiteral("Label Büro")}}));
        QCOMPARE(m_channel->callCount(QStringLiteral("printerlist")), reloads ? 1 : 0);
        QCOMPARE(calls.size(), reloads ? size_t(2) : size_t(1));
        // A reload notifies twice, once when loading begins and once when it ends. Without a
        // reload nothing changed, so nothing is announced.
        QCOMPARE(changed.size(), reloads ? 2 : 0);
        QCOMPARE(provider->printers().size(), 2);
    }

    // setPort() only records the number and notifies once. It does not start a server, which is
    // the work of applyPort().
    void setPort() {
        AppProvider provider(m_channel);
        QSignalSpy changed(&provider, &AppProvider::changed);
        provider.setPort(8080);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(provider.port(), 8080);
        QCOMPARE(provider.isServerRunning(), false);
    }

    void setServerInfo_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("listening");

        QTest::newRow("started") << QStringLiteral("Vornik SaaS Engine running on port 4545") << true;
        QTest::newRow("port taken")
            << QStringLiteral("Error: Port 4545 is already in use (The bound address is already in use).") << false;
    }

    void setServerInfo() {
        QFETCH(QString, text);
        QFETCH(bool, listening);

        AppProvider provider(m_channel);
        QSignalSpy changed(&provider, &AppProvider::changed);
        provider.setServerInfo(text, listening);
        // Text, running and starting may all change in this call, yet listeners are told once.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(provider.serverStatus(), text);
        // Running means listening: an error text never shows as a running server.
        QCOMPARE(provider.isServerRunning(), listening);
        // Either outcome ends the start, so an error also clears the starting state a new provider
        // begins with.
        QCOMPARE(provider.isServerStarting(), false);
    }

    void applyPortRestartsServer() {
        AppProvider provider(m_channel);
        // Logs each port the provider really asks for, which is how the test sees that a press was
        // dropped.
        QList<quint16> restarts;
        provider.setServerRestart([&restarts](quint16 port) -> QCoro::Task<app::ServerStart> {
            // The captured list is used before the coroutine suspends. After the wait only the
            // port is needed, and as a parameter it lives in the coroutine's own frame. The 10 ms
            // keep a restart running long enough for later presses to fall into it.
            restarts << port;
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return app::ServerStart{QStringLiteral("Vornik SaaS Engine running on port %1").arg(port), port != 9100};
        });
        // A new provider already counts as starting. Ending that state first means the true seen
        // after applyPort() can only come from applyPort().
        provider.setServerInfo(QStringLiteral("Error: Port 4545 is already in use (taken)."), false);

        provider.applyPort(8080);
        // The port changes only once the server listens there.
        QCOMPARE(provider.port(), 4545);
        QCOMPARE(provider.isServerStarting(), true);
        QTRY_COMPARE(provider.isServerStarting(), false);
        QCOMPARE(provider.port(), 8080);
        QCOMPARE(provider.portProblem(), QString());
        QCOMPARE(restarts, QList<quint16>{8080});
        QCOMPARE(provider.serverStatus(), QStringLiteral("Vornik SaaS Engine running on port 8080"));
        QCOMPARE(provider.isServerRunning(), true);

        // Presses that come while a restart runs are not run side by side: the latest port
        // follows once the running one is done.
        provider.applyPort(9000);
        // 9000 is already running, so 9100 waits, and 9200 then takes its place. The handler
        // therefore sees 8080, 9000 and 9200, but not 9100.
        provider.applyPort(9100);
        provider.applyPort(9200);
        // The starting state has to hold without a gap from 9000 to 9200. If it dropped in
        // between, this wait would end early and the list would lack 9200.
        QTRY_COMPARE(provider.isServerStarting(), false);
        QCOMPARE(restarts, (QList<quint16>{8080, 9000, 9200}));
        QCOMPARE(provider.port(), 9200);
        QCOMPARE(provider.serverStatus(), QStringLiteral("Vornik SaaS Engine running on port 9200"));
    }

    // A port that cannot be used: with a server running, it keeps serving and its status stays;
    // without one, the status says why. Either way the port is unchanged and the tab says why.
    void applyPortThatCannotBeUsed_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("old server running") << true;
        QTest::newRow("no server before") << false;
    }
    void applyPortThatCannotBeUsed() {
        QFETCH(bool, running);
        AppProvider provider(m_channel, 4545);
        const QString failed =
            QStringLiteral("Error: Port 9100 is already in use (The bound address is already in use).");
        // Fails for whichever port it is given and finishes without suspending, so an immediate
        // failure is covered too.
        provider.setServerRestart([&failed](quint16) -> QCoro::Task<app::ServerStart> {
            co_return app::ServerStart{failed, false};
        });
        const QString before = running ? QStringLiteral("Vornik SaaS Engine running on port 4545")
                                       : QStringLiteral("Error: Port 4545 is already in use (taken).");
        provider.setServerInfo(before, running);
        provider.applyPort(9100);
        QTRY_COMPARE(provider.isServerStarting(), false);
        QCOMPARE(provider.port(), 4545);
        QCOMPARE(provider.isServerRunning(), running);
        // With a server running the old text stays, as it is still true. Without one the new error
        // replaces the old error.
        QCOMPARE(provider.serverStatus(), running ? before : failed);
        // The problem text begins with the reason for the failure. Only when an old server is
        // still there does it go on to say which port it keeps.
        QVERIFY2(provider.portProblem().startsWith(failed), qPrintable(provider.portProblem()));
        QCOMPARE(provider.portProblem().contains(u"keeps listening on port 4545"), running);
    }

    // "Apply Changes" saves the port for the next start: the real server moves there, and after a
    // restart of App it listens there again. A new file (and folder) is private to the user, an
    // existing one keeps its keys; the key itself is never written.
    void applyPortIsSavedForNextStart_data() {
        QTest::addColumn<QByteArray>("before"); // the file's text before; empty: no file yet
        QTest::newRow("no file yet") << QByteArray();
        // port=1 must be replaced by the applied port, while the other key has to survive the
        // rewrite.
        QTest::newRow("file with other keys") << QByteArray("authBackendHost=auth.example\nport=1\n");
    }
    void applyPortIsSavedForNextStart() {
        QFETCH(QByteArray, before);
        // Takes the place of the user's configuration folder, so the test reads and writes its
        // settings file only in here.
        QTemporaryDir config;
        const QString file = config.filePath(QStringLiteral("tolvane/tolvane.ini"));
        if (!before.isEmpty()) {
            QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("tolvane"))));
            QFile seed(file);
            QVERIFY(seed.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            // The file closes at the end of this block, which puts the text on disk before the
            // settings are loaded.
            seed.write(before);
        }
        // Built from nothing rather than copied from the process, so variables set on the machine
        // can't influence the settings.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("TOLVANE_APPLICATION_KEY"),
                           QStringLiteral("base64:c2VjcmV0LWtleS10aGF0LW11c3Qtbm90LWxlYWsh"));

        testing::ServerTestHost host;
        host.m_settings = config::loadSettings({}, environment).settings;
        QCOMPARE(host.m_settings.settingsFile, file);
        // Replaces the loaded port in memory only. The file keeps its old text until a port is
        // applied successfully.
        host.m_settings.port = testing::freePort(); // a --port flag for this first start
        QVERIFY(QCoro::waitFor(app::startServer(&host)).startsWith(u"Vornik"));

        AppProvider provider(m_channel, host.m_settings.port);
        provider.setSettingsFile(host.m_settings.settingsFile);
        // The coroutine takes the host as an argument: a lambda's captures end with the lambda.
        provider.setServerRestart([target = &host](quint16 port) {
            return [](runtime::AppHost* host, quint16 port) -> QCoro::Task<app::ServerStart> {
                QString text = co_await app::restartServer(host, port);
                // Success is judged by the port the server really holds, not by the text. After a
                // failed move it is still on the old port, so the comparison gives false.
                co_return app::ServerStart{std::move(text), app::serverPort() == port};
            }(target, port);
        });
        provider.applyPort(0); // refused by the range check: nothing saved
        QCOMPARE(QFile::exists(file), !before.isEmpty());

        // A port another socket holds: the server stays where it is, and nothing is saved.
        QTcpServer holder;
        // Port 0 lets the system pick a free port, and the open socket keeps it occupied while the
        // provider tries to move there.
        QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
        provider.applyPort(holder.serverPort());
        QTRY_COMPARE(provider.isServerStarting(), false);
        QVERIFY2(!provider.portProblem().isEmpty(), "the settings tab says why");
        QCOMPARE(provider.port(), host.m_settings.port);
        QCOMPARE(app::serverPort(), host.m_settings.port);
        // A real request shows that the old server still answers after the failed move, beyond
        // merely reporting its port.
        QCOMPARE(
            testing::exchange(host.m_settings.port, {{"OPTIONS / HTTP/1.1\r\nHost: localhost\r\n\r\n"}}, 1)
                .answers.value(0)
                .status,
            200);
        QCOMPARE(QFile::exists(file), !before.isEmpty());
        if (!before.isEmpty()) {
            QFile unchanged(file);
            QVERIFY(unchanged.open(QIODevice::ReadOnly));
            // Compared byte for byte: a failed attempt must not even rewrite the file with the
            // same settings.
            QCOMPARE(unchanged.readAll(), before);
        }
        holder.close();

        const quint16 applied = testing::freePort();
        provider.applyPort(applied);
        QTRY_COMPARE(provider.isServerStarting(), false);
        QCOMPARE(app::serverPort(), applied);

        // The next start: App's scope ends, the settings are read again, the server starts.
        host.endScope();
        // The server's life is tied to the host's scope. endScope() deletes that object, and
        // listening must stop with it, or the start below would not prove anything.
        QVERIFY(!app::isServerListening());
        // The same environment as the first time but without the override, so the applied port can
        // come only from the saved file.
        const config::SettingsResult next = config::loadSettings({}, environment);
        QVERIFY(next.warnings.isEmpty());
        QCOMPARE(next.settings.port, applied); // checked first: a lost port must not start on 4545
        host.m_settings = next.settings;
        QCOMPARE(QCoro::waitFor(app::startServer(&host)),
                 QStringLiteral("Vornik SaaS Engine running on port %1").arg(applied));
        QCOMPARE(testing::exchange(applied, {{"OPTIONS / HTTP/1.1\r\nHost: localhost\r\n\r\n"}}, 1)
                     .answers.value(0)
                     .status,
                 200);

        // Qt reports owner and current-user rights in separate bits. The mask drops the owner bits
        // and keeps user, group and other, so any right for group or others fails the comparison.
        QCOMPARE(QFile::permissions(file) & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        // Looks for the setting's name and for the beginning of the key's encoded text, so the key
        // is found under another name too.
        QVERIFY2(!text.contains("applicationKey") && !text.contains("c2VjcmV0"), text.constData());
        QCOMPARE(text.contains("authBackendHost=auth.example"), !before.isEmpty());
    }

    // The handler reads the flag anew on each call, so the first attempt fails and the second
    // succeeds. Both must ask for 4545: a failed start leaves the port as it was.
    void retryUsesCurrentPort() {
        AppProvider provider(m_channel, 4545);
        QList<quint16> restarts;
        bool free = false;
        provider.setServerRestart([&](quint16 port) -> QCoro::Task<app::ServerStart> {
            restarts << port;
            co_return free ? app::ServerStart{QStringLiteral("Vornik SaaS Engine running on port 4545"), true}
                           : app::ServerStart{QStringLiteral("Error: Port 4545 is already in use (taken)."), false};
        });
        provider.retryServer();
        QTRY_COMPARE(restarts.size(), 1);
        // The wait above ends once the handler has been called. This one waits until the provider
        // has taken in the outcome.
        QTRY_COMPARE(provider.isServerStarting(), false);
        QCOMPARE(provider.isServerRunning(), false);
        free = true;
        provider.retryServer();
        QTRY_COMPARE(provider.isServerRunning(), true);
        QCOMPARE(restarts, (QList<quint16>{4545, 4545}));
    }

    // The test page: one page of the paper's size, the printer's name, queue, paper and time on
    // it, and a frame 5 mm inside the edge. Read back with poppler, as a print is checked.
    void testPage_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("paperName");
        QTest::addColumn<QString>("pageSize"); // as pdfinfo gives it
        // A point is 1/72 inch: 210 / 25.4 * 72 is about 595.3 and 297 / 25.4 * 72 about 841.9,
        // given here in whole points.
        QTest::newRow("A4") << 210.0 << 297.0 << QStringLiteral("A4")
                            << QStringLiteral("595 x 842 pts (A4)");
        // 101.6 x 152.4 mm is 4 x 6 inches, which is exactly 288 x 432 points. The paper has no
        // name, so the text must also work without one.
        QTest::newRow("4 x 6 label, no name")
            << 101.6 << 152.4 << QString() << QStringLiteral("288 x 432 pts");
    }
    void testPage() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(QString, paperName);
        QFETCH(QString, pageSize);
        // A fixed time makes the printed line predictable, and its single-digit minutes and
        // seconds show the zero padding.
        const QDateTime at(QDate(2026, 12, 16), QTime(17, 5, 3));
        const QByteArray pdf = app::testPagePdf(
            {QStringLiteral("Büro Laser"), QStringLiteral("Buero_Laser"), paperName, at}, width, height);
        QVERIFY(pdf.startsWith("%PDF-"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("page.pdf"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(pdf);
        // Closing writes out what is still buffered, so the tools started below read the complete
        // file.
        out.close();
        // Gives what the program printed, or nothing if it could not start or took over 30
        // seconds. The exit code is not looked at: the checks on the output, or on the image, have
        // to notice a failure.
        const auto run = [](const QString& program, const QStringList& arguments) {
            QProcess process;
            process.start(program, arguments);
            if (!process.waitForFinished(30000)) {
                return QByteArray();
            }
            return process.readAllStandardOutput();
        };
        const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {file}));
        // The line break in the pattern keeps a count such as 12 from matching as 1.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\n"))), qPrintable(info));
        // The size is escaped because the brackets of "(A4)" would otherwise form a group in the
        // pattern.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+") + QRegularExpression::escape(pageSize) + u'\n')),
                 qPrintable(info));
        // Compared on letters, digits and points only: pdftotext does not give back every
        // punctuation mark of an embedded subset font.
        const auto plain = [](QString line) {
            // "Queue: Buero_Laser" becomes "QueueBueroLaser". Spaces and line breaks go too, so
            // the layout doesn't matter, while the point in 101.6 stays.
            line.removeIf([](QChar c) { return !c.isLetterOrNumber() && c != u'.'; });
            return line;
        };
        const QString text = plain(QString::fromUtf8(run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")})));
        // The unnamed label is looked up as "Paper101.6152.4mm", since the brackets and the
        // multiplication sign are stripped on both sides.
        for (const QString& expected :
             {QStringLiteral("Büro Laser"), QStringLiteral("Queue: Buero_Laser"),
              QStringLiteral("Paper: %1 (%2 × %3 mm)").arg(paperName).arg(width).arg(height),
              QStringLiteral("Printed: 2026-12-16 17:05:03")}) {
            QVERIFY2(text.contains(plain(expected)), qPrintable(expected + QStringLiteral(" not in: ") + text));
        }
        // At 254 dpi a millimetre is 10 pixels: the frame's line is on the 50th pixel from each
        // edge, and nothing is drawn between it and the edge.
        QVERIFY(run(QStringLiteral("pdftoppm"),
                    {QStringLiteral("-r"), QStringLiteral("254"), QStringLiteral("-gray"),
                     QStringLiteral("-singlefile"), QStringLiteral("-png"), file,
                     dir.filePath(QStringLiteral("page"))})
                    .isEmpty());
        const QImage page(dir.filePath(QStringLiteral("page.png")));
        // pdftoppm prints nothing when it succeeds, and the helper also returns nothing when it
        // fails, so this is the check that tells the two apart.
        QVERIFY(!page.isNull());
        // 101.6 mm must give 1016 pixels. This confirms the scale that the pixel positions below
        // rely on.
        QCOMPARE(page.width(), qRound(width * 10));
        const auto dark = [&page](int x, int y) { return qGray(page.pixel(x, y)) < 128; };
        const int midX = page.width() / 2;
        const int midY = page.height() / 2;
        // Pixels count from 0, so the mirror of column 50 is width - 51: on A4 that is 2100 - 51 =
        // 2049, which is 50 before the last column, 2099.
        for (const auto& [x, y] : {std::pair{50, midY}, std::pair{page.width() - 51, midY},
                                   std::pair{midX, 50}, std::pair{midX, page.height() - 51}}) {
            QVERIFY2(dark(x, y), qPrintable(QStringLiteral("no frame at %1,%2").arg(x).arg(y)));
        }
        // Walks inwards from each edge along the two middle lines. It stops at pixel 44, which
        // leaves a few pixels for the thickness and soft edge of the frame's line.
        for (int i = 0; i < 45; ++i) {
            QVERIFY(!dark(i, midY) && !dark(midX, i) && !dark(page.width() - 1 - i, midY) &&
                    !dark(midX, page.height() - 1 - i));
        }
    }

    void testPageRefusesUnusableSizes_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        // The frame takes 5 mm on each side, so a width of 10 mm leaves nothing inside it.
        QTest::newRow("smaller than the frame") << 10.0 << 50.0;
        QTest::newRow("zero") << 0.0 << 297.0;
        // Comparisons with NaN are false, so a test for "too small" alone would let it through.
        // Infinity likewise passes a lower limit.
        QTest::newRow("not finite") << std::numeric_limits<double>::quiet_NaN() << 297.0;
        QTest::newRow("infinite") << 210.0 << std::numeric_limits<double>::infinity();
    }
    void testPageRefusesUnusableSizes() {
        QFETCH(double, width);
        QFETCH(double, height);
        // A refusal shows as an empty result, so a caller can test for it before printing.
        QVERIFY(app::testPagePdf({QStringLiteral("P"), QStringLiteral("Q"), {}, QDateTime::currentDateTime()},
                                 width, height)
                    .isEmpty());
    }

    void scaleFactors_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<qreal>("w");
        QTest::addColumn<qreal>("h");
        QTest::addColumn<qreal>("r");
        QTest::addColumn<qreal>("lift");

        QTest::newRow("design canvas") << QSize(1440, 900) << 1.0 << 1.0 << 1.0 << 0.0;
        // 720 / 1440 gives 0.5. The height of 600 is raised to 700 before dividing by 900, r takes
        // the smaller factor, and the lift is 11 * (1 - 0.5) = 5.5.
        QTest::newRow("half width, short") << QSize(720, 600) << 0.5 << 700.0 / 900 << 0.5 << 5.5;
        // The width is at the design's size, so there is no lift, but r follows the smaller height
        // factor.
        QTest::newRow("wide and short") << QSize(1440, 500) << 1.0 << 700.0 / 900 << 700.0 / 900 << 0.0;
        // Above the canvas the lift stays 0 and does not turn negative.
        QTest::newRow("double") << QSize(2880, 1800) << 2.0 << 2.0 << 2.0 << 0.0;
        QTest::newRow("a tenth") << QSize(144, 600) << 0.1 << 700.0 / 900 << 0.1 << 9.9;
    }

    void scaleFactors() {
        QFETCH(QSize, window);
        QFETCH(qreal, w);
        QFETCH(qreal, h);
        QFETCH(qreal, r);
        QFETCH(qreal, lift);

        app::Design design;
        QSignalSpy changed(&design, &app::Design::factorsChanged);
        design.setWindowWidth(window.width());
        design.setWindowHeight(window.height());
        QCOMPARE(design.w(), w);
        QCOMPARE(design.h(), h);
        QCOMPARE(design.r(), r);
        QCOMPARE(design.f(), w);
        QCOMPARE(design.lift(), lift);
        // The design's smallest text never falls below its size in pixels; at the canvas and
        // above, sizes are the design's times the width factor.
        QVERIFY(app::Design::kTextFloor * design.f() + design.lift() >= app::Design::kTextFloor - 1e-9);
        // At half width a size of 22 gives 22 * 0.5 + 5.5 = 16.5, the same as 11 + 11 * 0.5. Text
        // thus shrinks more slowly than the window.
        QCOMPARE(22 * design.f() + design.lift(), w >= 1 ? 22 * w : 11 + 11 * w);
        // A new Design already stands at 1440 x 900, so setting that size must not notify. The
        // other rows must notify at least once.
        QCOMPARE(changed.isEmpty(), window == QSize(1440, 900));
    }
};

// Supplies main(). The moc output is included after it because the Q_OBJECT class is defined in
// this source file and must be complete at that point.
QTEST_MAIN(TestAppProvider)
#include "tst_app_provider.moc"
