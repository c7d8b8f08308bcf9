// Which queue a printer name given for the default printer means, from a listing in hand.

#include "print_service/default_printer.h"

#include <QTest>

namespace {

// Checks how a name given for the default printer is turned into a queue name. Each data row holds
// a name and the queue expected for it, and the test resolves it against one fixed list built with
// this helper, so the listing needs no scheduler. A name that matches nothing comes back
// unchanged.
printing::Printer printer(const char* name, const char* queue) {
    printing::Printer result;
    result.name = QString::fromUtf8(name);
    result.queueName = QString::fromUtf8(queue);
    return result;
}

} // namespace

class TestParsers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resolveQueueName_data() {
        QTest::addColumn<QString>("printerName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("display name: the first queue")
            << QStringLiteral("Twin Printer") << QStringLiteral("Twin_A");
        QTest::newRow("display name, decomposed")
            << QStringLiteral("Bu\u0308ro Drucker") << QStringLiteral("Buero");
        QTest::newRow("queue name") << QStringLiteral("Twin_B") << QStringLiteral("Twin_B");
        QTest::newRow("underscored, exact") << QStringLiteral("Office Laser 2") << QStringLiteral("Office_Laser_2");
        QTest::newRow("underscored, other case") << QStringLiteral("label printer") << QStringLiteral("Label_Printer");
        QTest::newRow("matches nothing") << QStringLiteral("No Such Printer") << QStringLiteral("No Such Printer");
        QTest::newRow("empty") << QString() << QString();
    }
    void resolveQueueName() {
        QFETCH(QString, printerName);
        QFETCH(QString, expected);
        // Order matters: Twin_A stands before Twin_B, so the shared name must give the first.
        // "Labels" and "Second Laser" differ from their queue names, so the underscored rows can
        // match through the queue name alone.
        const QList<printing::Printer> printers{
            printer("Büro Drucker", "Buero"),          printer("Twin Printer", "Twin_A"),
            printer("Twin Printer", "Twin_B"),         printer("Labels", "Label_Printer"),
            printer("Second Laser", "Office_Laser_2"),
        };
        QCOMPARE(host::resolveQueueName(printerName, printers), expected);
    }
};

QTEST_GUILESS_MAIN(TestParsers)
#include "tst_parsers.moc"
