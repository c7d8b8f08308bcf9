// The readers of CUPS tool output and the media size rules, fed with captured output.

#include "cups_test_support.h"
#include "print_service/cups_name_mapping.h"
#include "print_service/cups_tool.h"
#include "print_service/dispatcher.h"
#include "runtime/logging.h"

#include <QCborMap>
#include <QTest>

#include <clocale>
#include <cstdlib>

using namespace host;

Q_DECLARE_METATYPE(host::CupsNameMapping)

namespace {

// Captured from `lpstat -lp` of the test scheduler, trimmed.
const char* const kLpstat =
    "printer Buero is idle.  enabled since Wed Dec 16 03:45:44 2026\n"
    "\tForm mounted:\n"
    "\tDescription: B\xc3\xbcro Drucker\n"
    "\tAlerts: none\n"
    "printer Office_Laser is idle.  enabled since Wed Dec 16 03:45:43 2026\n"
    "\tDescription: Office Laser\n"
    "\tLocation: \n"
    "printer plain_queue is idle.  enabled since Wed Dec 16 03:45:47 2026\n"
    "\tDescription: \n"
    "printer Twin_A is idle.  enabled since Wed Dec 16 03:45:46 2026\n"
    "\tDescription: Twin Printer\n"
    "printer Twin_B is idle.  enabled since Wed Dec 16 03:45:47 2026\n"
    "\tDescription: Twin Printer\n";

CupsNameMapping mappingOf(std::initializer_list<std::pair<QString, QString>> entries) {
    CupsNameMapping mapping;
    for (const auto& [key, value] : entries) {
        mapping.insert(key, value);
    }
    return mapping;
}

} // namespace

class TestParsers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        runtime::installMessageHandler(); // the console lines go to stdout, where the cases read them
    }

    void cupsNameMapping_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<CupsNameMapping>("expected");

        QTest::newRow("captured lpstat") << QString::fromUtf8(kLpstat)
                                          << mappingOf({{QStringLiteral("Büro Drucker"), QStringLiteral("Buero")},
                                                        {QStringLiteral("Office Laser"), QStringLiteral("Office_Laser")},
                                                        {QString(), QStringLiteral("plain_queue")},
                                                        {QStringLiteral("Twin Printer"), QStringLiteral("Twin_A")}});
        QTest::newRow("description before any printer line")
            << QStringLiteral("\tDescription: Orphan\nprinter Q is idle.\n\tDescription: Kept\n")
            << mappingOf({{QStringLiteral("Kept"), QStringLiteral("Q")}});
        QTest::newRow("printer line with an empty second piece")
            << QStringLiteral("printer A is idle.\n\tDescription: First\nprinter  B\n\tDescription: Dropped\n")
            << mappingOf({{QStringLiteral("First"), QStringLiteral("A")}, {QStringLiteral("Dropped"), QString()}});
        QTest::newRow("indented with spaces keeps the label")
            << QStringLiteral("printer Q is idle.\n    Description: Spaced\n")
            << mappingOf({{QStringLiteral("Description: Spaced"), QStringLiteral("Q")}});
        QTest::newRow("printer line holding Description: is a printer line")
            << QStringLiteral("printer Q Description: X\n\tDescription: Real\n")
            << mappingOf({{QStringLiteral("Real"), QStringLiteral("Q")}});
        QTest::newRow("CR LF") << QStringLiteral("printer Q is idle.\r\n\tDescription: Windows Lines\r\n")
                               << mappingOf({{QStringLiteral("Windows Lines"), QStringLiteral("Q")}});
        QTest::newRow("Unicode line separators")
            << QStringLiteral("printer P is idle.\u2028\tDescription: One\u0085printer Q\u2029\tDescription: Two")
            << mappingOf({{QStringLiteral("One"), QStringLiteral("P")}, {QStringLiteral("Two"), QStringLiteral("Q")}});
        QTest::newRow("Description elsewhere in a line")
            << QStringLiteral("printer Q is idle.\n\tDescription: \u00a0Padded\u3000 \t\n")
            << mappingOf({{QStringLiteral("Padded"), QStringLiteral("Q")}});
        QTest::newRow("no output") << QString() << CupsNameMapping();
    }
    void cupsNameMapping() {
        QFETCH(QString, output);
        QFETCH(CupsNameMapping, expected);
        // The "printer  B" row: the empty queue name drops the description.
        expected.remove(QStringLiteral("Dropped"));
        QCOMPARE(parseCupsNameMapping(output), expected);
    }

    void cupsNameFor_data() {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mapped") << QStringLiteral("Office Laser") << QStringLiteral("Office_Laser");
        QTest::newRow("mapped, decomposed spelling") << QStringLiteral("Bu\u0308ro Drucker") << QStringLiteral("Buero");
        QTest::newRow("underscore fallback") << QStringLiteral("Office Printer 2") << QStringLiteral("Office_Printer_2");
        QTest::newRow("only spaces change") << QStringLiteral("my\tPRINTER  x\u00a0y") << QStringLiteral("my\tPRINTER__x\u00a0y");
        QTest::newRow("queue name stays") << QStringLiteral("Twin_B") << QStringLiteral("Twin_B");
        QTest::newRow("shared description: the first queue") << QStringLiteral("Twin Printer") << QStringLiteral("Twin_A");
    }
    void cupsNameFor() {
        QFETCH(QString, displayName);
        QFETCH(QString, expected);
        QCOMPARE(host::cupsNameFor(displayName, parseCupsNameMapping(QString::fromUtf8(kLpstat))), expected);
    }

    void resolveQueueName_data() {
        QTest::addColumn<QString>("printerName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("key of the mapping") << QStringLiteral("Twin Printer") << QStringLiteral("Twin_B");
        QTest::newRow("underscored, exact") << QStringLiteral("Office Laser 2") << QStringLiteral("Office_Laser_2");
        QTest::newRow("underscored, other case") << QStringLiteral("label printer") << QStringLiteral("Label_Printer");
        QTest::newRow("matches nothing") << QStringLiteral("No Such Printer") << QStringLiteral("No Such Printer");
        QTest::newRow("empty") << QString() << QString();
    }
    void resolveQueueName() {
        QFETCH(QString, printerName);
        QFETCH(QString, expected);
        const CupsNameMapping mapping = mappingOf({{QStringLiteral("Twin Printer"), QStringLiteral("Twin_B")},
                                                   {QStringLiteral("Labels"), QStringLiteral("Label_Printer")},
                                                   {QStringLiteral("Second Laser"), QStringLiteral("Office_Laser_2")}});
        QCOMPARE(host::resolveQueueName(printerName, mapping), expected);
    }

    void toolOutputMustBeUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("printer Q\n") << true;
        QTest::newRow("umlaut") << QByteArray("B\xc3\xbcro") << true;
        QTest::newRow("latin-1 umlaut") << QByteArray("B\xfcro") << false;
        QTest::newRow("cut off at the end") << QByteArray("B\xc3") << false;
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("empty") << QByteArray() << true;
    }
    void toolOutputMustBeUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(decodeToolOutput(bytes).has_value(), valid);
    }

    void runsWithoutShellAndReportsExitStatus() {
        // An argument with spaces and shell characters arrives as one argument, untouched.
        const CupsToolRun echo = runCupsTool(QStringLiteral("/bin/echo"), {QStringLiteral("a  b; $HOME")},
                                             {.captureOutput = true, .captureError = false, .waitForExit = true});
        QVERIFY(echo.started);
        QCOMPARE(echo.output.value_or(QString()), QStringLiteral("a  b; $HOME\n"));

        const CupsToolRun failing = runCupsTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")},
                                                {.captureOutput = true, .captureError = true, .waitForExit = true});
        QVERIFY(failing.started);
        QCOMPARE(failing.exitStatus, 3);
        QCOMPARE(failing.output.value_or(QString()), QStringLiteral("out\n"));

        const CupsToolRun notUtf8 = runCupsTool(QStringLiteral("/usr/bin/printf"), {QStringLiteral("B\\374ro")},
                                                {.captureOutput = true, .captureError = false, .waitForExit = false});
        QVERIFY(notUtf8.started);
        QVERIFY(!notUtf8.output.has_value());
    }

    void childInheritsTheEnvironment() {
        qputenv("TOLVANE_TEST_MARKER", "inherited value");
        const CupsToolRun env = runCupsTool(QStringLiteral("/usr/bin/env"), {}, {.captureOutput = true, .captureError = false, .waitForExit = true});
        qunsetenv("TOLVANE_TEST_MARKER");
        QVERIFY(env.output.value_or(QString()).contains(QStringLiteral("TOLVANE_TEST_MARKER=inherited value\n")));
    }

    void missingToolsAreReportedOnTheConsole() {
        const CupsToolPaths saved = cupsToolPaths();
        setCupsToolPaths({QStringLiteral("/nonexistent/lpstat"), QStringLiteral("/nonexistent/lpoptions")});

        const CupsToolRun missing = runCupsTool(QStringLiteral("/nonexistent/lpstat"), {QStringLiteral("-lp")}, {.captureOutput = true});
        QVERIFY(!missing.started);
        QVERIFY(!missing.error.isEmpty());

        cupstest::StdoutCapture capture;
        const CupsNameMapping mapping = getCupsNameMapping();
        const QString console = capture.finish();
        setCupsToolPaths(saved);

        QVERIFY(mapping.isEmpty());
        QCOMPARE(console, QStringLiteral("Error getting CUPS mapping: ") + missing.error + u'\n');
    }
};

QTEST_GUILESS_MAIN(TestParsers)
#include "tst_parsers.moc"
