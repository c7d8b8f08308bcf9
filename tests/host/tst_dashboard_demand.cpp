// The agent's dashboard needs the scheduler's events while its window is on screen, and only then:
// shown, it holds the agent's event demand; hidden (to the tray) or minimised, it gives it back.

#include "agent.h"
#include "main_window.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

class TestDashboardDemand : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsTheWindow() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        runtime::Settings settings;
        settings.port = 0;
        settings.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
        settings.jobStoreFile = folder.filePath(QStringLiteral("jobs.sqlite"));
        host::MainWindow window;
        host::Agent agent(settings, window.view());
        QVERIFY(agent.start());
        printing::EventDemand* demand = agent.eventDemand();
        QVERIFY(!demand->held()); // made, not shown yet
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(demand->held());
        window.showMinimized();
        QTRY_VERIFY(!demand->held());
        window.showNormal();
        QTRY_VERIFY(demand->held());
        window.hide();
        QTRY_VERIFY(!demand->held());
        window.show();
        QTRY_VERIFY(demand->held());
        agent.stop(); // a stopped agent holds nothing, whatever its window does
        QVERIFY(!demand->held());
    }
};

QTEST_MAIN(TestDashboardDemand)
#include "tst_dashboard_demand.moc"
