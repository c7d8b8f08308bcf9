// The queue model: driver descriptions read from PPD files, paper matching, and the model
// against the driverless printers' scheduler (tests/fixtures/driverless).

#include "cups_test_support.h"
#include "printing/driver_description.h"
#include "printing/paper_matching.h"
#include "printing/queue_model.h"
#include "printing/scheduler_connection.h"

#include <QTest>

using namespace printing;

namespace {

// The path starts at the source directory, which the build supplies as a string literal, so the
// tests do not depend on the directory they are run from.
QString ppdPath(const char* name) {
    return QStringLiteral(TOLVANE_SOURCE_DIR "/tests/printing/ppd/") + QLatin1String(name);
}

// "name width height" per paper, lengths in millimetres as answers show them, then its label
// when it is not the name.
QStringList describe(const DriverDescription& driver) {
    // Papers stay in the driver's order, so comparing the lists checks the order as well. A paper
    // called Env10 reads "Env10 104.78 241.3", and a label that differs from the name would add "
    // /" and the label.
    QStringList papers;
    for (const DriverPaper& paper : driver.papers) {
        papers.append(QStringLiteral("%1 %2 %3%4")
                          .arg(paper.name)
                          .arg(paper.sizeMm.width())
                          .arg(paper.sizeMm.height())
                          .arg(paper.label == paper.name ? QString() : QStringLiteral(" /") + paper.label));
    }
    return papers;
}

// A queue made without a scheduler. The make and model is what decides whether it counts as
// driverless. When the PPD file cannot be read, the driver stays null, and the raw queue row of
// paperMatching_data() relies on that.
Queue queueWith(const char* ppd, const QString& makeAndModel) {
    Queue queue;
    queue.name = QStringLiteral("Q");
    queue.description = QStringLiteral("Test Printer");
    queue.makeAndModel = makeAndModel;
    if (const std::optional<DriverDescription> driver = readDriverDescription(ppdPath(ppd))) {
        queue.driver = std::make_shared<const DriverDescription>(*driver);
    }
    return queue;
}

// The result points into `listing`, so it is good only until that listing is assigned again or
// destroyed. Callers copy the queue before they load its driver. Null when no queue has exactly
// this name.
const Queue* findQueue(const QueueListing& listing, const QString& name) {
    for (const Queue& queue : listing.queues) {
        if (queue.name == name) {
            return &queue;
        }
    }
    return nullptr;
}

} // namespace

// The tests on PPD files come first and need no scheduler. The last test points the whole process
// at a dead address, so anything that talks to the scheduler has to be declared before it.
class TestQueueModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void driverDescriptions_data() {
        QTest::addColumn<QString>("ppd");
        QTest::addColumn<QStringList>("papers");
        QTest::addColumn<QString>("defaultPaper");
        QTest::addColumn<QString>("defaultOrFirst");
        QTest::addColumn<QString>("customRange"); // "minW x minH - maxW x maxH" in points, or empty

        QTest::newRow("named sizes, custom-looking name kept as the driver spells it")
            << ppdPath("named.ppd")
            << QStringList{"Letter 215.9 279.4", "A4 210 297", "w288h432 101.6 152.4", "Env10 104.78 241.3"}
            << "A4"
            << "A4"
            << "";
        // The driver names "4x6" as its default but lists only "4x6.Borderless". defaultPaper
        // keeps the driver's word, while defaultOrFirst() falls back to the first paper in the
        // list.
        QTest::newRow("borderless names, default not among the sizes")
            << ppdPath("borderless.ppd") << QStringList{"4x6.Borderless 101.6 152.4", "A6.Borderless 105 148"}
            << "4x6"
            << "4x6.Borderless"
            << "";
        // The range stays in points, unlike the papers: 72x144 to 612x1008 is 25.4 x 50.8 to 215.9
        // x 355.6 mm, the figures that refusalNamesWhatIsOffered() expects in its message.
        QTest::newRow("custom-size range")
            << ppdPath("custom.ppd") << QStringList{"Letter 215.9 279.4", "w162h288 57.15 101.6"} << "Letter"
            << "Letter"
            << "72x144-612x1008";
    }
    void driverDescriptions() {
        QFETCH(QString, ppd);
        QFETCH(QStringList, papers);
        QFETCH(QString, defaultPaper);
        QFETCH(QString, defaultOrFirst);
        QFETCH(QString, customRange);

        const std::optional<DriverDescription> driver = readDriverDescription(ppd);
        QVERIFY(driver);
        QCOMPARE(describe(*driver), papers);
        QCOMPARE(driver->defaultPaper, defaultPaper);
        // Checked before it is dereferenced, as a driver without papers would have nothing to
        // return.
        QVERIFY(driver->defaultOrFirst());
        QCOMPARE(driver->defaultOrFirst()->name, defaultOrFirst);
        // Without a custom range the text is a null string, which compares equal to the empty one
        // in the table.
        const QString range = driver->custom ? QStringLiteral("%1x%2-%3x%4")
                                                   .arg(driver->custom->minimumPoints.width())
                                                   .arg(driver->custom->minimumPoints.height())
                                                   .arg(driver->custom->maximumPoints.width())
                                                   .arg(driver->custom->maximumPoints.height())
                                             : QString();
        QCOMPARE(range, customRange);
    }

    // Standard sizes read as the standard has them, whatever points the driver rounds them to;
    // the rest keep the driver's size.
    void standardDimensions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<QSizeF>("millimetres");
        // 595 x 842 points convert to 209.90 x 297.04 mm. The standard's 210 x 297 is returned in
        // their place.
        QTest::newRow("A4 in whole points") << "A4" << QSizeF(595, 842) << QSizeF(210, 297);
        QTest::newRow("A3 in whole points") << "A3" << QSizeF(842, 1191) << QSizeF(297, 420);
        QTest::newRow("Letter") << "Letter" << QSizeF(612, 792) << QSizeF(215.9, 279.4);
        QTest::newRow("a PWG name") << "iso_a5_148x210mm" << QSizeF(420, 595) << QSizeF(148, 210);
        QTest::newRow("a variant of a standard name")
            << "4x6.Borderless" << QSizeF(288, 432) << QSizeF(101.6, 152.4);
        // The name belongs to no standard, so here the size alone has to identify A4.
        QTest::newRow("a driver's own name of a standard size")
            << "w595h842" << QSizeF(595, 842) << QSizeF(210, 297);
        // 81 points are 28.575 mm and 252 are 88.9 mm. With no standard to take the size from, the
        // conversion is rounded to hundredths.
        QTest::newRow("a label of no standard") << "w81h252" << QSizeF(81, 252) << QSizeF(28.58, 88.9);
        // The name is not trusted on its own: 300 points are 105.83 mm, far from A4, so the
        // driver's size wins.
        QTest::newRow("a standard name on another size")
            << "A4" << QSizeF(300, 300) << QSizeF(105.83, 105.83);
    }
    void standardDimensions() {
        QFETCH(QString, name);
        QFETCH(QSizeF, points);
        QFETCH(QSizeF, millimetres);
        QCOMPARE(paperSizeMm(name, points), millimetres);
    }

    // A file that is no PPD and a file that does not exist give the same result, no description.
    void notADriverDescription() {
        QVERIFY(!readDriverDescription(ppdPath("not-a-ppd.ppd")));
        QVERIFY(!readDriverDescription(ppdPath("missing.ppd")));
    }

    void paperMatching_data() {
        QTest::addColumn<QString>("ppd");
        QTest::addColumn<bool>("driverless");
        QTest::addColumn<QSizeF>("asked");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSizeF>("paper");

        // The kinds travel through the table as plain int, so the enum needs no registration with
        // Qt's type system.
        const int named = int(PaperChoice::Kind::Named);
        const int custom = int(PaperChoice::Kind::Custom);
        const int refused = int(PaperChoice::Kind::Refused);
        const int unmatched = int(PaperChoice::Kind::Unmatched);
        QTest::newRow("4x6 label by the driver's name") << "borderless.ppd" << true << QSizeF(101.6, 152.4)
                                                        << named << "4x6.Borderless" << QSizeF(101.6, 152.4);
        // Both orientations are tried, and the answer is the paper as the driver has it, not
        // turned to match the request.
        QTest::newRow("the other way up") << "borderless.ppd" << true << QSizeF(152.4, 101.6) << named
                                          << "4x6.Borderless" << QSizeF(101.6, 152.4);
        // Both sides are 0.9 mm off. The next row's width is 1.1 mm off, which is enough to refuse
        // it although its height is exact.
        QTest::newRow("within 1 mm") << "borderless.ppd" << true << QSizeF(102.5, 151.5) << named
                                     << "4x6.Borderless" << QSizeF(101.6, 152.4);
        QTest::newRow("more than 1 mm off, driverless: refused")
            << "borderless.ppd" << true << QSizeF(102.7, 152.4) << refused << "" << QSizeF();
        QTest::newRow("A4 asked, A4 of whole points offered: its standard size")
            << "named.ppd" << false << QSizeF(210, 297) << named << "A4" << QSizeF(210, 297);
        // The width asked for is 0.28 mm below that of Env10. The answer carries the driver's
        // size, not the one asked for.
        QTest::newRow("the closest of two within reach")
            << "named.ppd" << false << QSizeF(104.5, 241.3) << named << "Env10" << QSizeF(104.78, 241.3);
        // With no custom range to check against and a driver of its own, the size is neither
        // confirmed nor refused. It is passed on under a custom name built from the millimetres.
        QTest::newRow("not offered, driver decides")
            << "named.ppd" << false << QSizeF(50, 50) << unmatched << "Custom.50x50mm" << QSizeF(50, 50);
        // The make and model says driverless, but without a driver there is no list to refuse
        // from, so the size goes through as it was asked.
        QTest::newRow("no driver (a raw queue): nothing to match")
            << "not-a-ppd.ppd" << true << QSizeF(101.6, 152.4) << unmatched << "Custom.101.6x152.4mm"
            << QSizeF(101.6, 152.4);
        // A driverless queue's scheduler keeps whole points of a custom size: the answer says what
        // the printer gets (283 pt: 99.83 mm; 567 pt: 200.02 mm).
        QTest::newRow("within the custom range, driverless: whole points")
            << "custom.ppd" << true << QSizeF(100.004, 200) << custom << "Custom.99.83x200.02mm"
            << QSizeF(99.83, 200.02);
        // 300 mm is wider than the 215.9 mm maximum, but turned round the size fits the range. The
        // answer still keeps the orientation that was asked for.
        QTest::newRow("custom range either way up") << "custom.ppd" << true << QSizeF(300, 100) << custom
                                                    << "Custom.299.86x99.83mm" << QSizeF(299.86, 99.83);
        // The limits themselves belong to the range. They are 72 and 1008 points exactly, so
        // rounding to whole points changes nothing.
        QTest::newRow("at the custom range's ends") << "custom.ppd" << true << QSizeF(25.4, 355.6) << custom
                                                    << "Custom.25.4x355.6mm" << QSizeF(25.4, 355.6);
        // There is no rounding to points here, only to hundredths of a millimetre, which turns
        // 100.004 into 100.
        QTest::newRow("within the custom range, a driver of its own: as asked")
            << "custom.ppd" << false << QSizeF(100.004, 200) << custom << "Custom.100x200mm"
            << QSizeF(100, 200);
        // It fits neither way up, because both sides exceed the maximum width of 215.9 mm.
        QTest::newRow("outside the custom range, driverless: refused")
            << "custom.ppd" << true << QSizeF(300, 400) << refused << "" << QSizeF();
    }
    void paperMatching() {
        QFETCH(QString, ppd);
        QFETCH(bool, driverless);
        QFETCH(QSizeF, asked);
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QSizeF, paper);

        const Queue queue =
            queueWith(ppd.toLatin1().constData(),
                      driverless ? QStringLiteral("Test - IPP Everywhere") : QStringLiteral("Tolvane Test"));
        // Guards the table itself: the rows mean something only if the make and model text is
        // recognised as intended.
        QCOMPARE(queue.driverless(), driverless);
        const PaperChoice choice = matchPaper(queue, asked);
        QCOMPARE(int(choice.kind), kind);
        QCOMPARE(choice.name, name);
        QCOMPARE(choice.sizeMm, paper);
        // The refusal text is present exactly when the kind is Refused, so callers can show it
        // without further checks.
        QCOMPARE(choice.refusal.isEmpty(), kind != int(PaperChoice::Kind::Refused));
    }

    void refusalNamesWhatIsOffered() {
        const Queue queue =
            queueWith("named.ppd", QStringLiteral("Office, driverless, cups-filters 1.28.17"));
        QCOMPARE(matchPaper(queue, QSizeF(101.6, 152.4 * 2)).refusal,
                 QStringLiteral(
                     "Printer 'Test Printer' does not offer 101.6 × 304.8 mm paper; it offers: Letter, A4, "
                     "w288h432, Env10"));
        // With a custom range the message also gives its limits, converted from points to
        // millimetres. The printer goes by its description, not by its queue name.
        const Queue roll = queueWith("custom.ppd", QStringLiteral("Roll - IPP Everywhere"));
        QCOMPARE(
            matchPaper(roll, QSizeF(300, 400)).refusal,
            QStringLiteral("Printer 'Test Printer' does not offer 300 × 400 mm paper; it offers: Letter, "
                           "w162h288, or custom sizes from 25.4 × 50.8 to 215.9 × 355.6 mm"));
    }

    void driverlessQueuesAsTheSchedulerListsThem() {
        USE_DRIVERLESS_FIXTURE();
        // One model serves the whole test, because the driver cache checked further down lives in
        // it from one listing to the next.
        QueueModel model;
        const SchedulerConnection http = connectToScheduler(5000);
        QVERIFY(http);
        QueueListing listing = model.list(http.get());
        QVERIFY2(listing.reachable(), qPrintable(listing.error));

        struct Expected {
            const char* name;
            const char* description;
            QStringList papers;
            const char* defaultOrFirst;
        };
        const Expected expected[] = {
            {"Label_Driverless", "Driverless Label 4x6", {"4x6.Borderless 101.6 152.4"}, "4x6.Borderless"},
            {"Office_Driverless", "Driverless Office", {"A4 210 297", "Letter 215.9 279.4"}, "Letter"},
            {"Roll_Driverless", "Driverless Roll", {"4x6.Borderless 101.6 152.4"}, "4x6.Borderless"},
            {"Gone_Driverless", "Driverless Gone", {"4x6.Borderless 101.6 152.4"}, "4x6.Borderless"},
        };
        for (const Expected& want : expected) {
            const Queue* found = findQueue(listing, QLatin1String(want.name));
            QVERIFY2(found != nullptr, want.name);
            // A copy, because loadDriver() changes the queue it is given and the listing is only
            // reached through a const pointer.
            Queue queue = *found;
            QCOMPARE(queue.description, QLatin1String(want.description));
            QCOMPARE(queue.stateName(), QStringLiteral("idle"));
            QVERIFY(queue.accepting);
            QVERIFY(queue.stateReasons.isEmpty());
            QVERIFY(queue.driverless());
            // A driver that is not loaded yet must not make the queue look raw: listing leaves the
            // driver empty until loadDriver() fetches it.
            QVERIFY(!queue.raw());
            QVERIFY(!queue.driver);
            QVERIFY(model.loadDriver(http.get(), queue));
            QVERIFY(queue.driver);
            QCOMPARE(describe(*queue.driver), want.papers);
            QCOMPARE(queue.driver->defaultOrFirst()->name, QLatin1String(want.defaultOrFirst));
        }

        // Unchanged queues: the next listing is one request, and their drivers come from the cache.
        const int before = cupstest::schedulerRequests();
        QVERIFY(before > 0);
        listing = model.list(http.get());
        for (Queue& queue : listing.queues) {
            // The driver is there before loadDriver() is called, which shows that the listing took
            // it from the cache. loadDriver() then succeeds without a request of its own.
            QVERIFY2(queue.driver, qPrintable(queue.name));
            QVERIFY(model.loadDriver(http.get(), queue));
        }
        // The count is read repeatedly until it matches or the time runs out, so a request that
        // shows up late is still counted. Exactly one is expected, for the listing.
        QTRY_COMPARE(cupstest::schedulerRequests(), before + 1);

        // A changed queue (its configuration time moves) has its driver asked for again. The time
        // counts whole seconds: the change is made in a second of its own.
        QTest::qWait(1100);
        // The error policy has no bearing on paper, so the driver fetched again below must
        // describe the same sizes as before.
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                                   {QStringLiteral("-p"), QStringLiteral("Office_Driverless"),
                                    QStringLiteral("-o"), QStringLiteral("printer-error-policy=abort-job")})
                     .exitCode,
                 0);
        listing = model.list(http.get());
        Queue office = *findQueue(listing, QStringLiteral("Office_Driverless"));
        // An empty driver shows that the cached one was dropped for the changed queue. Had it been
        // kept, loadDriver() would have had nothing to fetch.
        QVERIFY(!office.driver);
        QVERIFY(model.loadDriver(http.get(), office));
        QCOMPARE(describe(*office.driver), QStringList({"A4 210 297", "Letter 215.9 279.4"}));

        // A queue the last listing named is asked for alone: one request, with its cached driver.
        QCOMPARE(model.listedQueueFor(office.displayName()), office.name);
        QCOMPARE(model.listedQueueFor(office.name), office.name);
        QVERIFY(model.listedQueueFor(QStringLiteral("Nobody's Printer")).isEmpty());
        const int single = cupstest::schedulerRequests();
        const std::optional<Queue> alone = model.queue(http.get(), office.name);
        QVERIFY(alone);
        QCOMPARE(alone->description, office.description);
        QVERIFY(alone->driver);
        QTRY_COMPARE(cupstest::schedulerRequests(), single + 1);
        QString error;
        // An unknown queue gives no result and also leaves the error empty. That is how a caller
        // tells it from a scheduler that did not answer.
        QVERIFY(!model.queue(http.get(), QStringLiteral("No_Such_Queue"), &error));
        QVERIFY2(error.isEmpty(), qPrintable(error)); // unknown, not unreachable
    }

    void unreachableScheduler() {
        // Nothing listens on port 1 of the loopback.
        qputenv("CUPS_SERVER", "127.0.0.1:1");
        // CUPS remembers the server it has used. Clearing it makes the library read the changed
        // environment variable; otherwise the earlier address could still be in use.
        cupsSetServer(nullptr);
        QString error;
        QVERIFY(!connectToScheduler(2000, &error));
        // The message has to name the address that was tried.
        QVERIFY2(error.contains(QLatin1String("127.0.0.1:1")), qPrintable(error));
    }
};

// Nothing here needs a GUI, so a core application is enough; it still runs the event processing
// behind qWait() and QTRY_COMPARE.
QTEST_GUILESS_MAIN(TestQueueModel)
#include "tst_queue_model.moc"
