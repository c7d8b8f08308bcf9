// The print event feed: the print service's events come out numbered and as the stream's
// JSON, and a client that comes back with Last-Event-ID gets exactly what it missed, or is told
// that something is gone.
#include "app/printing/print_event_feed.h"
#include "fake_print_service.h"

#include <QSignalSpy>
#include <QTest>

namespace {

printing::PrintEvent jobEvent(int id, const QString& state) {
    printing::PrintEvent event;
    event.kind = printing::PrintEvent::Kind::Job;
    event.jobId = id;
    event.jobName = QStringLiteral("Büro label");
    event.printer = QStringLiteral("Label Printer 4x6");
    event.cupsName = QStringLiteral("Label_4x6");
    event.state = state;
    event.reasons = {QStringLiteral("job-completed-successfully")};
    event.message = QStringLiteral("Job completed.");
    return event;
}

QList<QByteArray> ids(const QList<app::FeedEvent>& events) {
    QList<QByteArray> list;
    for (const app::FeedEvent& event : events) {
        list << event.id;
    }
    return list;
}

} // namespace

class TestPrintEventFeed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the print service reports comes out as the stream's event.
    void eventFromTheService() {
        testing::FakePrintService service;
        app::PrintEventFeed feed(&service);
        QSignalSpy added(&feed, &app::PrintEventFeed::eventAdded);
        printing::PrintEvent completed = jobEvent(7, QStringLiteral("completed"));
        completed.pagesCompleted = 2;
        Q_EMIT service.printEvent(completed);
        QCOMPARE(added.size(), 1);
        const auto event = added[0][0].value<app::FeedEvent>();
        QCOMPARE(event.type, QByteArray("job"));
        QVERIFY(event.id.endsWith("-1"));
        QCOMPARE(
            event.data,
            QByteArray(
                R"({"jobId":7,"name":"Büro label","printer":"Label Printer 4x6","cupsName":"Label_4x6",)"
                R"("state":"completed","reasons":["job-completed-successfully"],"message":"Job completed.",)"
                R"("pagesCompleted":2})"));
    }

    // Each open stream holds the agent's event demand, so that the scheduler is followed while
    // one is open; a close too many takes nothing from another holder, and a feed that goes with
    // streams still open gives their holds back.
    void openStreamsHoldTheDemand() {
        printing::EventDemand demand;
        demand.hold(); // another holder: the dashboard
        {
            app::PrintEventFeed feed(nullptr, nullptr, &demand);
            feed.streamOpened();
            feed.streamOpened();
            demand.release();
            QVERIFY(demand.held());
            feed.streamClosed();
            QVERIFY(demand.held());
            feed.streamClosed();
            QVERIFY(!demand.held());
            feed.streamClosed();
            QCOMPARE(feed.openStreams(), 0);
            demand.hold();
            feed.streamClosed();
            QVERIFY(demand.held());
            demand.release();
            feed.streamOpened();
            QVERIFY(demand.held());
        }
        QVERIFY(!demand.held());
    }

    // Events the scheduler dropped are said in the stream itself, with what to read again.
    void schedulerDropsSaidAsMissed() {
        app::PrintEventFeed feed(nullptr);
        QSignalSpy added(&feed, &app::PrintEventFeed::eventAdded);
        printing::PrintEvent missed;
        missed.kind = printing::PrintEvent::Kind::Missed;
        missed.message = QStringLiteral("The CUPS scheduler dropped 7 events. Read GET /v1/jobs.");
        feed.add(missed);
        const auto event = added[0][0].value<app::FeedEvent>();
        QCOMPARE(event.type, QByteArray("missed"));
        QCOMPARE(event.data,
                 QByteArray(R"({"message":"The CUPS scheduler dropped 7 events. Read GET /v1/jobs."})"));
    }

    // Replay after an id: everything after it; an unknown or forgotten id gets "missed" first.
    void since_data() {
        QTest::addColumn<int>("added");       // events added
        QTest::addColumn<QByteArray>("last"); // "#n": the id of the n-th event added (1-based)
        QTest::addColumn<bool>("missed");
        QTest::addColumn<int>("firstReplayed"); // number of the first event replayed after "missed"
        QTest::addColumn<int>("count");         // events replayed, "missed" left out
        QTest::newRow("no id") << 5 << QByteArray() << false << 0 << 0;
        QTest::newRow("the last") << 5 << QByteArray("#5") << false << 0 << 0;
        QTest::newRow("in the middle") << 5 << QByteArray("#2") << false << 3 << 3;
        QTest::newRow("another run") << 5 << QByteArray("zz-2") << true << 1 << 5;
        QTest::newRow("not an id") << 5 << QByteArray("garbage") << true << 1 << 5;
        const int over = int(app::PrintEventFeed::kCapacity) + 10;
        QTest::newRow("forgotten") << over << QByteArray("#3") << true << 11
                                   << int(app::PrintEventFeed::kCapacity);
        QTest::newRow("just kept") << over << QByteArray("#10") << false << 11
                                   << int(app::PrintEventFeed::kCapacity);
    }
    void since() {
        QFETCH(int, added);
        QFETCH(QByteArray, last);
        QFETCH(bool, missed);
        QFETCH(int, firstReplayed);
        QFETCH(int, count);
        app::PrintEventFeed feed(nullptr);
        QList<QByteArray> made;
        connect(&feed, &app::PrintEventFeed::eventAdded, this,
                [&made](const app::FeedEvent& e) { made << e.id; });
        for (int i = 1; i <= added; ++i) {
            feed.add(jobEvent(i, QStringLiteral("pending")));
        }
        const QByteArray lastId = last.startsWith('#') ? made[last.mid(1).toInt() - 1] : last;
        QList<app::FeedEvent> replay = feed.since(lastId);
        if (missed) {
            QVERIFY(!replay.isEmpty());
            QCOMPARE(replay.first().type, QByteArray("missed"));
            // Resuming from the "missed" event itself replays all that is kept.
            QCOMPARE(feed.since(replay.first().id).size(),
                     qsizetype(int(app::PrintEventFeed::kCapacity) < added ? app::PrintEventFeed::kCapacity
                                                                           : added));
            replay.removeFirst();
        }
        QCOMPARE(replay.size(), count);
        if (count > 0) {
            QCOMPARE(ids(replay), made.mid(firstReplayed - 1, count));
        }
    }
};

QTEST_GUILESS_MAIN(TestPrintEventFeed)
#include "tst_print_event_feed.moc"
