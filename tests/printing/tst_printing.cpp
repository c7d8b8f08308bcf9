// The print system layer against the private scheduler: what it lists, how it finds printers by
// display name, the current printer, and what a one-page job hands to CUPS.

#include "cups_test_support.h"
#include "printing/image_page_pdf.h"
#include "printing/printers.h"

#include <QTest>

using printing::Printer;

namespace {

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

class TestPrinting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        cupstest::isolateCupsClient(m_home);
        REQUIRE_CUPS_FIXTURE();
    }

    // Runs first: the current printer is taken from CUPS at its first use in the process.
    void currentPrinterStartsAtTheSchedulerDefault() {
        QCOMPARE(printing::currentPrinterName(), QStringLiteral("Office Laser"));
    }

    void listsWhatTheSchedulerLists() {
        QList<Printer> printers = printing::printers();
        QStringList queues;
        for (Printer& printer : printers) {
            queues.append(printer.queueName);
            QVERIFY2(!printer.opens, "listed printers are not opened yet");
            QVERIFY2(printing::open(printer), qPrintable(printer.queueName));
            QVERIFY(!printer.info.isNull());
        }
        QCOMPARE(queues, queueNamesFromLpstat());
        QCOMPARE(printing::printerNames(),
                 QStringList({"Büro Drucker", "Label Printer 4x6", "Office Laser", "plain_queue", "Twin Printer", "Twin Printer"}));

        const Printer office = printers.at(queues.indexOf(QStringLiteral("Office_Laser")));
        QCOMPARE(office.type, QStringLiteral("Generic PostScript Printer"));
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
        QTest::newRow("decomposed umlaut") << QStringLiteral("Bu\u0308ro Drucker") << QStringLiteral("Buero");
        QTest::newRow("shared description: the first") << QStringLiteral("Twin Printer") << QStringLiteral("Twin_A");
        QTest::newRow("no description: queue name") << QStringLiteral("plain_queue") << QStringLiteral("plain_queue");
        QTest::newRow("queue name of a described printer") << QStringLiteral("Office_Laser") << QString();
        QTest::newRow("other case") << QStringLiteral("office laser") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void findsPrintersByDisplayName() {
        QFETCH(QString, name);
        QFETCH(QString, queue);
        const std::optional<Printer> printer = printing::printerWithName(name);
        QCOMPARE(printer ? printer->queueName : QString(), queue);
    }

    // A print goes by display name first (the first of twins), else by exact queue name; no
    // driver is loaded to find it.
    void findsPrintTargets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("queue"); // empty: no printer
        QTest::newRow("description") << QStringLiteral("Office Laser") << QStringLiteral("Office_Laser");
        QTest::newRow("decomposed umlaut") << QStringLiteral("Bu\u0308ro Drucker") << QStringLiteral("Buero");
        QTest::newRow("shared description: the first") << QStringLiteral("Twin Printer") << QStringLiteral("Twin_A");
        QTest::newRow("queue name of the second twin") << QStringLiteral("Twin_B") << QStringLiteral("Twin_B");
        QTest::newRow("queue name of a described printer") << QStringLiteral("Office_Laser") << QStringLiteral("Office_Laser");
        QTest::newRow("queue name in other case") << QStringLiteral("office_laser") << QString();
        QTest::newRow("unknown") << QStringLiteral("Ghost") << QString();
    }
    void findsPrintTargets() {
        QFETCH(QString, name);
        QFETCH(QString, queue);
        const std::optional<Printer> printer = printing::printTarget(name);
        QCOMPARE(printer ? printer->queueName : QString(), queue);
        if (printer) {
            QVERIFY(!printer->opens);
            QVERIFY(!printer->raw);
        }
    }

    void currentPrinterFollowsTheChoice() {
        const std::optional<Printer> label = printing::printerWithName(QStringLiteral("Label Printer 4x6"));
        QVERIFY(label);
        printing::setCurrentPrinter(*label);
        QCOMPARE(printing::currentPrinterName(), QStringLiteral("Label Printer 4x6"));
    }

    void fitsAndCentres_data() {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("wide on tall") << QSizeF(400, 100) << QSizeF(288, 432) << QRectF(0, 180, 288, 72);
        QTest::newRow("tall on wide") << QSizeF(100, 400) << QSizeF(432, 288) << QRectF(180, 0, 72, 288);
        QTest::newRow("small is enlarged") << QSizeF(10, 10) << QSizeF(288, 432) << QRectF(0, 72, 288, 288);
        QTest::newRow("large is shrunk") << QSizeF(4000, 6000) << QSizeF(288, 432) << QRectF(0, 0, 288, 432);
        QTest::newRow("empty image") << QSizeF(0, 10) << QSizeF(288, 432) << QRectF();
    }
    void fitsAndCentres() {
        QFETCH(QSizeF, image);
        QFETCH(QSizeF, page);
        QFETCH(QRectF, expected);
        QCOMPARE(printing::fitCentred(image, page), expected);
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
