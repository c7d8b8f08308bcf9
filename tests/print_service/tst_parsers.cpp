// The readers of CUPS tool output and the media size rules, fed with captured output.

#include "cups_test_support.h"
#include "print_service/cups_name_mapping.h"
#include "print_service/cups_tool.h"
#include "print_service/dispatcher.h"
#include "print_service/paper_sizes.h"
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

    void lookupPaperSize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("Letter") << QStringLiteral("Letter") << 215.9 << 279.4;
        QTest::newRow("letter") << QStringLiteral("letter") << 215.9 << 279.4;
        QTest::newRow("LETTER") << QStringLiteral("LETTER") << 215.9 << 279.4;
        QTest::newRow("Env10 is stored") << QStringLiteral("Env10") << 104.78 << 241.3;
        QTest::newRow("Executive") << QStringLiteral("Executive") << 184.15 << 266.7;
        QTest::newRow("4X6.BL") << QStringLiteral("4X6.BL") << 101.6 << 152.4;
        QTest::newRow("table before the rule") << QStringLiteral("w288h432") << 101.6 << 152.4;
        QTest::newRow("W100H200") << QStringLiteral("W100H200") << 35.27777777777778 << 70.55555555555556;
        QTest::newRow("fractional points") << QStringLiteral("w288.5h432") << 101.77638888888889 << 152.39999999999998;
        QTest::newRow("dymo w81h252") << QStringLiteral("w81h252") << 28.575 << 88.9;
        QTest::newRow("wide") << QStringLiteral("wide") << 0.0 << 0.0;
        QTest::newRow("w300") << QStringLiteral("w300") << 0.0 << 0.0;
        QTest::newRow("whatever") << QStringLiteral("whatever") << 0.0 << 0.0;
        QTest::newRow("w100h200mm") << QStringLiteral("w100h200mm") << 0.0 << 0.0;
        QTest::newRow("blank before a number") << QStringLiteral("w 100h200") << 0.0 << 0.0;
        QTest::newRow("decimal comma") << QStringLiteral("w288,5h432") << 0.0 << 0.0;
        QTest::newRow("unknown") << QStringLiteral("EnvMonarch") << 0.0 << 0.0;
        QTest::newRow("empty") << QString() << 0.0 << 0.0;
    }
    void lookupPaperSize() {
        QFETCH(QString, name);
        QFETCH(double, width);
        QFETCH(double, height);
        const PaperSize size = host::lookupPaperSize(name);
        // Exact: the values are stored or computed without rounding.
        QCOMPARE(size.width, width);
        QCOMPARE(size.height, height);
    }

    void customSizesIgnoreTheProcessLocale() {
        // A locale whose decimal mark is a comma must not turn "w288,5" into a number.
        const char* comma = nullptr;
        for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
            if (std::setlocale(LC_ALL, candidate) != nullptr) {
                comma = candidate;
                break;
            }
        }
        QTemporaryDir localeDir;
        if (comma == nullptr && QFile::exists(QStringLiteral("/usr/share/i18n/locales/de_DE"))) {
            // Not installed: compile one where glibc looks when LOCPATH says so.
            const QString target = localeDir.filePath(QStringLiteral("de_DE.UTF-8"));
            cupstest::runTool(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                            QStringLiteral("UTF-8"), target});
            qputenv("LOCPATH", localeDir.path().toLocal8Bit());
            if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
                comma = "de_DE.UTF-8";
            }
        }
        if (comma == nullptr) {
            QSKIP("No locale with a decimal comma is available");
        }
        QCOMPARE(std::strtod("1,5", nullptr), 1.5); // the trap is armed
        const PaperSize dotted = host::lookupPaperSize(QStringLiteral("w288.5h432"));
        const PaperSize commaed = host::lookupPaperSize(QStringLiteral("w288,5h432"));
        std::setlocale(LC_ALL, "C");
        qunsetenv("LOCPATH");
        QCOMPARE(dotted.width, 101.77638888888889);
        QCOMPARE(commaed.width, 0.0);
    }

    void paperSizeNames_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("generic.ppd")
            << QStringLiteral("PageSize/Media Size: *Letter Legal Executive Tabloid A3 A4 A5 B5 EnvISOB5 Env10 EnvC5 "
                              "EnvDL EnvMonarch\nInputSlot/Media Source: *Default Upper Manual\n")
            << QStringList{"Letter", "Legal", "Executive", "Tabloid", "A3", "A4", "A5", "B5", "EnvISOB5", "Env10", "EnvC5",
                           "EnvDL", "EnvMonarch"};
        QTest::newRow("the example") << QStringLiteral("PageSize/Media Size: Letter *A4 w288h432")
                                     << QStringList{"Letter", "A4", "w288h432"};
        QTest::newRow("star anywhere") << QStringLiteral("PageSize/Media Size: *A4 A*4 * **")
                                       << QStringList{"A4", "A4"};
        QTest::newRow("MediaSize before PageSize")
            << QStringLiteral("Resolution/Resolution: *300dpi\nMediaSize/Media: A5\nPageSize/Media Size: Letter\n")
            << QStringList{"A5"};
        QTest::newRow("nothing after the colon, later line ignored")
            << QStringLiteral("PageSize/Media Size:\nMediaSize/Media: A5\n") << QStringList{};
        QTest::newRow("no colon") << QStringLiteral("PageSize Letter A4\nMediaSize/Media: A5\n") << QStringList{};
        QTest::newRow("only up to the second colon") << QStringLiteral("PageSize/Size: A4 A5: Letter") << QStringList{"A4", "A5"};
        QTest::newRow("duplicates kept") << QStringLiteral("PageSize/Media Size: A4 A4") << QStringList{"A4", "A4"};
        QTest::newRow("blank runs give no names")
            << QStringLiteral("PageSize/Media Size: \t A4  \t Letter\u00a0A5 \t") << QStringList{"A4", "Letter", "A5"};
        QTest::newRow("must start the line") << QStringLiteral(" PageSize/Media Size: A4\nOther: x") << QStringList{};
        QTest::newRow("case-sensitive") << QStringLiteral("pagesize/Media Size: A4") << QStringList{};
        QTest::newRow("CR LF") << QStringLiteral("Resolution/Resolution: *300dpi\r\nPageSize/Media Size: *A4 Letter\r\n")
                               << QStringList{"A4", "Letter"};
        QTest::newRow("no output") << QString() << QStringList{};
    }
    void paperSizeNames() {
        QFETCH(QString, output);
        QFETCH(QStringList, names);
        QCOMPARE(parsePaperSizeNames(output), names);
    }

    void paperSizeRecordsKeepUnknownNames() {
        const QCborArray records = paperSizeRecords({QStringLiteral("A4"), QStringLiteral("Mystery"), QStringLiteral("A4")});
        QCOMPARE(records.size(), 3);
        QCOMPARE(records.at(0).toMap(), QCborMap({{QStringLiteral("name"), QStringLiteral("A4")},
                                                  {QStringLiteral("width"), 210.0},
                                                  {QStringLiteral("height"), 297.0}}));
        QCOMPARE(records.at(1).toMap().value(QStringLiteral("width")), QCborValue(0.0));
        QVERIFY(records.at(1).toMap().value(QStringLiteral("height")).isDouble());
        QCOMPARE(records.at(2), records.at(0));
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
        const QCborArray sizes = queryPaperSizes(QStringLiteral("Office Printer 2"));
        const QString console = capture.finish();
        setCupsToolPaths(saved);

        QVERIFY(mapping.isEmpty());
        QVERIFY(sizes.isEmpty());
        // One mapping line for the explicit build, one for the query's own, then the query's line,
        // which names the display name, not the queue name it tried.
        const QStringList lines = console.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("Error getting CUPS mapping: ") + missing.error);
        QCOMPARE(lines.at(1), lines.at(0));
        QCOMPARE(lines.at(2), QStringLiteral("Error querying paper sizes for Office Printer 2: ") + missing.error);
    }
};

QTEST_GUILESS_MAIN(TestParsers)
#include "tst_parsers.moc"
