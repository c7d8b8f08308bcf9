// The print system layer against the private scheduler: what it lists, how it finds printers by
// display name, the current printer, and what a one-page job hands to CUPS.

#include "cups_test_support.h"
#include "image_fixtures.h"
#include "print_service/print_jobs.h"
#include "printing/event_subscription.h"
#include "printing/image_page_pdf.h"
#include "printing/image_pass_through.h"
#include "printing/printers.h"

#include <QTest>

using printing::Printer;

namespace {

// Pause-Printer or Resume-Printer on `queue`, straight to the scheduler.
bool setQueuePaused(const char* queue, bool paused) {
    ipp_t* request = ippNewRequest(paused ? IPP_OP_PAUSE_PRINTER : IPP_OP_RESUME_PRINTER);
    const QByteArray uri = QByteArray("ipp://localhost/printers/") + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    // The local user is named as the requester, since the scheduler decides by that user whether
    // the operation is permitted.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/");
    // cupsDoRequest() takes over the request and frees it, so only the response is left to delete.
    // A null response means no answer came, and status codes up to IPP_STATUS_OK_CONFLICTING are
    // the successful ones. The status is read before anything else can replace the last error.
    const bool ok = response != nullptr && cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    ippDelete(response);
    return ok;
}

// The scheduler's queues as the command-line tool reports them, an independent list to hold the
// print system layer against. Queue names hold no spaces, so the second field of a "printer NAME
// ..." line is the whole name. Lines that begin otherwise, such as a printer's status message, are
// passed over.
QStringList queueNamesFromLpstat() {
    QStringList queues;
    for (const QString& line : cupstest::runTool(QStringLiteral("lpstat"), {QStringLiteral("-p")}).out.split(u'\n')) {
        if (line.startsWith(QLatin1String("printer "))) {
            queues.append(line.section(u' ', 1, 1));
        }
    }
    return queues;
}

} // namespace

// Qt Test runs the slots in the order they are declared, on one object, so what a test does to
// m_printers is still there for the ones after it.
class TestPrinting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // The client is isolated before any test asks CUPS something. m_printers already exists by
        // now, having been constructed with the test object.
        cupstest::isolateCupsClient(m_home);
        REQUIRE_CUPS_FIXTURE();
    }

    // Runs first: the current printer is taken from CUPS at its first use.
    void currentPrinterStartsAtTheSchedulerDefault() {
        // This must stay ahead of currentPrinterFollowsTheChoice(), which changes the current
        // printer of the same m_printers.
        QCOMPARE(m_printers.currentName(), QStringLiteral("Office Laser"));
    }

    void listsWhatTheSchedulerLists() {
        QList<Printer> printers = m_printers.all();
        QStringList queues;
        // The loop takes references, so what open() fills in stays in the list and can be read
        // from it after the loop.
        for (Printer& printer : printers) {
            queues.append(printer.queueName);
            QVERIFY2(!printer.opens, "listed printers are not opened yet");
            QVERIFY2(m_printers.open(printer), qPrintable(printer.queueName));
            QVERIFY(printer.queue.driver);
            QCOMPARE(printer.queue.stateName(), QStringLiteral("idle"));
        }
        // The order is compared too, not only the set of names. The display names that follow are
        // in queue order, and the description shared by Twin_A and Twin_B appears twice: names()
        // does not merge duplicates.
        QCOMPARE(queues, queueNamesFromLpstat());
        QCOMPARE(m_printers.names(), QStringList({"Büro Drucker", "Label Printer 4x6", "Office Laser",
                                                  "plain_queue", "Twin Printer", "Twin Printer"}));

        const Printer office = printers.at(queues.indexOf(QStringLiteral("Office_Laser")));
        QCOMPARE(office.type, QStringLiteral("Generic PostScript Printer"));
        // Paper sizes are in points, 72 to the inch: 612 x 792 is 8.5 x 11 inches, and the label's
        // 81 x 252 below is 1.125 x 3.5 inches.
        QCOMPARE(office.paperSize, QSizeF(612, 792)); // Letter
        const Printer label = printers.at(queues.indexOf(QStringLiteral("Label_4x6")));
        QCOMPARE(label.type, QStringLiteral("DYMO Label Printer"));
        QCOMPARE(label.paperSize, QSizeF(81, 252)); // w81h252
    }

    void findsPrintersByDisplayName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("queue"); // empty: no printer
        QTest::newRow("description") << QStringLiteral("Office Laser") << QStringLiteral("Office_Laser");
        QTest::newRow("composed umlaut") << QStringLiteral("B\u00fcro Drucker") << QStringLiteral("Buero");
        // A plain u followed by a combining diaeresis has to match the single letter ü in the
        // queue's description, so names cannot be compared code unit by code unit.
        QTest::newRow("decomposed umlaut") << QStringLiteral("Bu\u0308ro Drucker") << QStringLiteral("Buero");
        QTest::newRow("shared description: the first") << QStringLiteral("Twin Printer") << QStringLiteral("Twin_A");
        QTest::newRow("no description: queue name") << QStringLiteral("plain_queue") << QStringLiteral("plain_queue");
        // This lookup has no fallback to queue names once a printer has a description.
        // printTarget() does, and finds the same name in findsPrintTargets().
        QTest::newRow("queue name of a described printer") << QStringLiteral("Office_Laser") << QString();
        QTest::newRow("other case") << QStringLiteral("office laser") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void findsPrintersByDisplayName() {
        QFETCH(QString, name);
        QFETCH(QString, queue);
        const std::optional<Printer> printer = m_printers.withName(name);
        // A null QString compares equal to an empty one, so "no printer" needs no separate branch.
        QCOMPARE(printer ? printer->queueName : QString(), queue);
    }

    // A print goes by display name first (the first of twins), else by exact queue name; it comes
    // with its driver, whose sizes the paper is matched to.
    void findsPrintTargets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("queue"); // empty: no printer
        QTest::newRow("description") << QStringLiteral("Office Laser") << QStringLiteral("Office_Laser");
        QTest::newRow("decomposed umlaut") << QStringLiteral("Bu\u0308ro Drucker") << QStringLiteral("Buero");
        QTest::newRow("shared description: the first") << QStringLiteral("Twin Printer") << QStringLiteral("Twin_A");
        // The second twin can only be reached this way, because its display name leads to Twin_A.
        QTest::newRow("queue name of the second twin") << QStringLiteral("Twin_B") << QStringLiteral("Twin_B");
        QTest::newRow("queue name of a described printer") << QStringLiteral("Office_Laser") << QStringLiteral("Office_Laser");
        // The fallback to queue names is case-sensitive, as the match on display names is.
        QTest::newRow("queue name in other case") << QStringLiteral("office_laser") << QString();
        QTest::newRow("unknown") << QStringLiteral("Ghost") << QString();
    }
    void findsPrintTargets() {
        QFETCH(QString, name);
        QFETCH(QString, queue);
        const std::optional<Printer> printer = m_printers.printTarget(name);
        QCOMPARE(printer ? printer->queueName : QString(), queue);
        // Unlike entries of all(), which still have to be opened, a print target arrives opened.
        // Rows that expect no printer end with the comparison above.
        if (printer) {
            QVERIFY(printer->opens);
            QVERIFY(!printer->raw);
        }
    }

    void currentPrinterFollowsTheChoice() {
        const std::optional<Printer> label = m_printers.withName(QStringLiteral("Label Printer 4x6"));
        QVERIFY(label);
        // The choice outlasts this test, since m_printers is shared. The tests below do not depend
        // on its current printer.
        m_printers.setCurrent(*label);
        QCOMPARE(m_printers.currentName(), QStringLiteral("Label Printer 4x6"));
        // Another agent's view of the same print system keeps its own choice.
        printing::Printers other;
        QCOMPARE(other.currentName(), QStringLiteral("Office Laser"));
    }

    // Only what a PDF can carry unchanged, and is whole, passes through; everything else is
    // left to the decoder (which then refuses what is broken).
    void probesWhatPassesThrough_data() {
        using namespace imagefixtures;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<int>("components");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("orientation");

        const QByteArray grey = png(60, 40, 0, 8);
        QTest::newRow("PNG grey") << grey << true << 1 << 8 << 1;
        QTest::newRow("PNG RGB 16-bit") << png(60, 40, 2, 16) << true << 3 << 16 << 1;
        // A palette image has one component, the index, whatever the colours in its palette; its
        // 2-bit depth is kept.
        QTest::newRow("PNG palette 2-bit") << png(60, 40, 3, 2) << true << 1 << 2 << 1;
        QTest::newRow("PNG with alpha") << png(60, 40, 6, 8) << false << 0 << 0 << 0;
        // Interlaced rows are stored in several passes, not top to bottom as a PDF image needs
        // them.
        QTest::newRow("PNG interlaced") << png(60, 40, 0, 8, true) << false << 0 << 0 << 0;
        QByteArray transparency = grey;
        // The length is given because the chunk contains zero bytes, at which a plain literal
        // would end: 4 bytes of length, 4 of type, 2 of data and 4 of CRC make 14.
        const QByteArray tRNS("\0\0\0\x02tRNS\0\0\x76\x93\xcd\x38", 14); // grey level 0 transparent
        // The signature takes 8 bytes and IHDR 25 (length, type, 13 of data, CRC), so the new
        // chunk goes in directly after the header and before the image data.
        transparency.insert(8 + 25, tRNS);
        QTest::newRow("PNG with a transparent colour (tRNS)") << transparency << false << 0 << 0 << 0;
        QByteArray badCrc = grey;
        // The closing IEND chunk is 12 bytes and the CRC of the IDAT before it 4, so 20 bytes from
        // the end is still chunk data. The stored CRC then no longer agrees with it.
        badCrc[badCrc.size() - 20] = char(badCrc.at(badCrc.size() - 20) ^ 0x40); // inside the last IDAT
        QTest::newRow("PNG with a damaged chunk") << badCrc << false << 0 << 0 << 0;
        // This removes exactly the IEND chunk: the pixel data is complete, yet the file does not
        // count as whole.
        QTest::newRow("PNG cut short") << grey.left(grey.size() - 12) << false << 0 << 0 << 0;
        QByteArray taller = png(60, 41, 0, 8);
        // The CRC moves along with the header, so every chunk checks out. Only the amount of
        // unpacked data, 41 rows against 40, gives the mismatch away.
        taller.replace(8, 25, grey.mid(8, 25)); // IHDR (and its CRC) saying 40 rows for 41
        QTest::newRow("PNG whose data is longer than its header says") << taller << false << 0 << 0 << 0;

        QTest::newRow("JPEG RGB") << jpeg(60, 40, 3) << true << 3 << 8 << 1;
        QTest::newRow("JPEG CMYK") << jpeg(60, 40, 4) << true << 4 << 8 << 1;
        QTest::newRow("JPEG turned by EXIF") << jpeg(60, 40, 1, 6) << true << 1 << 8 << 6;
        const QByteArray rgb = jpeg(60, 40, 3);
        QTest::newRow("JPEG cut short") << rgb.left(rgb.size() / 2) << false << 0 << 0 << 0;
        QByteArray arithmetic = rgb;
        // The frame marker is changed from baseline to arithmetic coding and the rest is left
        // alone, so the marker alone has to be enough to turn the file down.
        arithmetic.replace(QByteArray("\xff\xc0", 2), QByteArray("\xff\xc9", 2));
        QTest::newRow("JPEG with arithmetic coding") << arithmetic << false << 0 << 0 << 0;
        QTest::newRow("not an image") << QByteArray("GIF89a not really") << false << 0 << 0 << 0;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0 << 0;
    }
    void probesWhatPassesThrough() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, passes);
        QFETCH(int, components);
        QFETCH(int, bits);
        QFETCH(int, orientation);
        const std::optional<printing::PassThroughImage> image = printing::probePassThrough(bytes);
        // Rows that do not pass carry zeros in the remaining columns, which are never compared.
        QCOMPARE(image.has_value(), passes);
        if (image) {
            // The size is the stored one even for the JPEG with orientation 6: turning it is left
            // to whoever uses exifOrientation.
            QCOMPARE(QSize(image->width, image->height), QSize(60, 40));
            QCOMPARE(image->components, components);
            QCOMPARE(image->bitsPerComponent, bits);
            QCOMPARE(image->exifOrientation, orientation);
        }
    }

    // The scheduler keeps a hundred events a subscription and lets the oldest go: a poll that comes
    // too late says how many it did not see, and the next one, made in time, none.
    void eventSubscriptionCountsWhatTheSchedulerDropped() {
        printing::EventSubscription subscription;
        QString error;
        QVERIFY2(subscription.subscribe(&error), qPrintable(error));
        // An early poll gives the starting point: nothing has been lost before the burst.
        QCOMPARE(subscription.poll().dropped, 0);
        // 80 rounds of two operations make 160 state changes, well over the hundred events kept.
        // Each round ends with a resume, so the queue is left running.
        for (int i = 0; i < 80; ++i) {
            QVERIFY(setQueuePaused("Twin_B", true));
            QVERIFY(setQueuePaused("Twin_B", false));
        }
        const printing::EventSubscription::Poll late = subscription.poll();
        QCOMPARE(late.outcome, printing::EventSubscription::Outcome::Events);
        QVERIFY2(late.dropped > 0, qPrintable(QString::number(late.events.size())));
        QVERIFY(late.events.size() <= 100);
        // One more pause and resume stay far below the limit. A count above zero here would mean
        // that the earlier loss was being reported again.
        QVERIFY(setQueuePaused("Twin_B", true));
        QVERIFY(setQueuePaused("Twin_B", false));
        const printing::EventSubscription::Poll inTime = subscription.poll();
        QCOMPARE(inTime.dropped, 0);
        QVERIFY(!inTime.events.isEmpty());
    }

    // A job name as the scheduler gets it: at most 255 bytes of UTF-8, never a split character,
    // no control character.
    void boundsJobNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("bounded");
        QTest::newRow("short") << QStringLiteral("Label 7 für Büro") << QStringLiteral("Label 7 für Büro");
        // The length of 12 keeps fromUtf8() from stopping at the zero byte; U+0085 takes two of
        // the twelve. The literal is split after \x7f because the e that follows would be read as
        // another hex digit. Each control character becomes one space.
        QTest::newRow("control characters") << QString::fromUtf8("a\0b\nc\td\x7f"
                                                                 "e\u0085f",
                                                                 12)
                                            << QStringLiteral("a b c d e f");
        QTest::newRow("ASCII past 255") << QString(300, u'x') << QString(255, u'x');
        // 127 letters take 254 bytes and one more would make 256, so the result stays a byte short
        // of the limit.
        QTest::newRow("two-byte letters") << QString(200, u'é') << QString(127, u'é');
        // The last letter needs bytes 255 and 256, so it is dropped whole and not cut in half.
        QTest::newRow("a letter that would cross 255")
            << QString(254, u'x') + QStringLiteral("é") << QString(254, u'x');
        // 63 characters take 252 bytes and a 64th would end at 256. Each is also a surrogate pair
        // in a QString, which must not be split either.
        QTest::newRow("four-byte characters")
            << QStringLiteral("🏷").repeated(100) << QStringLiteral("🏷").repeated(63);
        QTest::newRow("thirty million") << QString(30'000'000, u'n') << QString(255, u'n');
    }
    void boundsJobNames() {
        QFETCH(QString, name);
        QFETCH(QString, bounded);
        const QString result = printing::boundedJobName(name);
        QCOMPARE(result, bounded);
        // The limit counts UTF-8 bytes, so the result is converted before it is measured; its
        // QString length would be too small for anything beyond ASCII.
        QVERIFY(result.toUtf8().size() <= printing::kMaxJobNameBytes);
    }

    // The scale is the smaller of the two page-to-image ratios, and what is left over is halved.
    // For 400 x 100 on 288 x 432 the ratios are 0.72 and 4.32, so the image becomes 288 x 72 with
    // (432 - 72) / 2 = 180 above and below.
    void fitsAndCentres_data() {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("wide on tall") << QSizeF(400, 100) << QSizeF(288, 432) << QRectF(0, 180, 288, 72);
        QTest::newRow("tall on wide") << QSizeF(100, 400) << QSizeF(432, 288) << QRectF(180, 0, 72, 288);
        QTest::newRow("small is enlarged") << QSizeF(10, 10) << QSizeF(288, 432) << QRectF(0, 72, 288, 288);
        QTest::newRow("large is shrunk") << QSizeF(4000, 6000) << QSizeF(288, 432) << QRectF(0, 0, 288, 432);
        // A zero width has no usable ratio, and the result is a null rectangle.
        QTest::newRow("empty image") << QSizeF(0, 10) << QSizeF(288, 432) << QRectF();
    }
    void fitsAndCentres() {
        QFETCH(QSizeF, image);
        QFETCH(QSizeF, page);
        QFETCH(QRectF, expected);
        QCOMPARE(printing::fitCentred(image, page), expected);
    }

private:
    // Declared before m_printers, so the directory is removed only after the printers are gone.
    QTemporaryDir m_home;
    printing::Printers m_printers;
};

QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
