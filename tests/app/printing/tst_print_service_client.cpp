/*
 * Drives PrintServiceClient against a scripted FakePrintingChannel and, for printing from a URL,
 * an ImageServer, then checks the arguments sent, the values returned, the console text and the
 * failures thrown. The tables of fallbacks and failures name an operation as text: run() turns it
 * into a call with fixed arguments, settle() turns a ChannelFailure into data, and methodOf()
 * names the channel method to script. The fake is scripted before the client calls it and has to
 * outlive the client, which is given a pointer to its messenger.
 */
#include "app/printing/print_service_client.h"
#include "tst_printer_support.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTest>

using app::ChannelFailure;
using app::PrintServiceClient;
using runtime::MethodAnswer;
using testing::FakePrintingChannel;
using testing::ImageServer;
using testing::StdoutCapture;

// Lets QVariant hold a MethodAnswer, which addColumn and QFETCH need for the answer column of
// otherFailuresTravel. The macro specialises a Qt template, so it has to stay at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(runtime::MethodAnswer)

namespace {

const QByteArray kImage = QByteArrayLiteral("\x89PNG\r\n\x1a\nnot really a png");

printing::ImageJob imageJob(const QString& printer, double width, double height, qint64 copies,
                            const QString& name) {
    printing::ImageJob job;
    job.printerName = printer;
    job.image = kImage;
    job.widthMm = width;
    job.heightMm = height;
    job.copies = copies;
    job.jobName = name;
    return job;
}

/// What an operation ended with: its result as one channel value, or the failure it threw.
struct Outcome {
    // Stays an undefined QCborValue when a failure was caught, which equals neither null, false
    // nor an empty list, so it can't pass for a fallback.
    QCborValue value;
    QString failure; ///< what() of the ChannelFailure; empty when none was thrown
};

// QCoro::waitFor does not carry exceptions out (it waits forever), so failures are caught inside.
template <typename T> QCoro::Task<Outcome> settle(QCoro::Task<T> task) {
    try {
        // Kept out of the braces on purpose: GCC 12 mishandles temporaries around a co_await there.
        const T value = co_await task;
        co_return Outcome{QCborValue(value), {}};
    } catch (const ChannelFailure& failure) {
        co_return Outcome{{}, QString::fromUtf8(failure.what())};
    }
}

/// Runs one operation with fixed arguments.
Outcome run(const PrintServiceClient& printer, const QString& operation) {
    // waitFor runs an event loop until the task is done, so the temporary client that callers pass
    // in lives as long as the coroutine using it.
    if (operation == QLatin1String("getPrinters")) {
        return QCoro::waitFor(settle(printer.getPrinters()));
    }
    if (operation == QLatin1String("setDefaultPrinter")) {
        return QCoro::waitFor(settle(printer.setDefaultPrinter(QStringLiteral("Office Laser"))));
    }
    if (operation == QLatin1String("printDocument")) {
        return QCoro::waitFor(settle(
            printer.print(imageJob(QStringLiteral("Office Laser"), 100, 152.4, 2, QStringLiteral("Label")))));
    }
    if (operation == QLatin1String("getPaperSizes")) {
        return QCoro::waitFor(settle(printer.getPaperSizes(QStringLiteral("Office Laser"))));
    }
    // A mistyped operation in a data row aborts the run instead of passing unnoticed. qFatal does
    // not return, so no return value is needed here.
    qFatal("unknown operation");
}

// Gives the method to script in the fake: getPrinters becomes printerlist, while a name such as
// setDefaultPrinter is the same on both sides. Without the mapping the answer would be filed under
// a method the client does not call.
QString methodOf(const QString& operation) {
    return operation == QLatin1String("getPrinters") ? QStringLiteral("printerlist") : operation;
}

QCborMap mapOf(std::initializer_list<std::pair<QString, QCborValue>> entries) {
    QCborMap map;
    for (const auto& [key, value] : entries) {
        map.insert(key, value);
    }
    return map;
}

} // namespace

// Qt Test feeds a slot from the one with the same name plus _data, so the two must be renamed
// together. Each test builds its own fake, so scripted answers and recorded calls do not carry
// over.
class TestPrintServiceClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsTheContractsArgumentMaps() {
        FakePrintingChannel channel;
        // The methods called below need acceptable answers first: these calls bypass settle(), and
        // a ChannelFailure thrown into waitFor would leave the test waiting forever.
        channel.answer(QStringLiteral("printerlist"), MethodAnswer::success(QCborArray()));
        channel.answer(QStringLiteral("setDefaultPrinter"), MethodAnswer::success(true));
        channel.answer(QStringLiteral("getPaperSizes"), MethodAnswer::success(QCborArray()));
        channel.printSucceeds();
        const PrintServiceClient printer(&channel.messenger);

        QCoro::waitFor(printer.getPrinters());
        QCoro::waitFor(printer.setDefaultPrinter(QStringLiteral("Büro Drucker")));
        QCoro::waitFor(printer.getPaperSizes(QString()));
        // An integral width goes out as a real; the empty printer name goes out as it is.
        QCoro::waitFor(printer.print(imageJob(QString(), 100, 152.4, 2, QStringLiteral("Vornik API Job"))));

        QCOMPARE(channel.calls.size(), 4);
        QCOMPARE(channel.calls[0].method, QStringLiteral("printerlist"));
        QVERIFY(!channel.calls[0].hasArguments());
        QCOMPARE(channel.calls[1].method, QStringLiteral("setDefaultPrinter"));
        QCOMPARE(channel.calls[1].arguments,
                 QCborValue(mapOf({{"printerName", QStringLiteral("Büro Drucker")}})));
        QCOMPARE(channel.calls[2].method, QStringLiteral("getPaperSizes"));
        QCOMPARE(channel.calls[2].arguments, QCborValue(mapOf({{"printerName", QString("")}})));
        QVERIFY(channel.calls[2].arguments.toMap().value(QStringLiteral("printerName")).isString());

        const QCborMap print = channel.calls[3].arguments.toMap();
        QCOMPARE(channel.calls[3].method, QStringLiteral("printDocument"));
        // keys() follows the map's order and QList compares element by element, so this pins the
        // order of the six arguments as well as their names, and that no further key is sent.
        QCOMPARE(print.keys(), (QList<QCborValue>{QStringLiteral("printerName"), QStringLiteral("imageBytes"),
                                                  QStringLiteral("width"), QStringLiteral("height"),
                                                  QStringLiteral("copies"), QStringLiteral("jobName")}));
        // toString() gives an empty string for a value of another type or an absent key, so the
        // comparison after this would accept both. The type check is what rules them out.
        QVERIFY(print.value(QStringLiteral("printerName")).isString());
        QCOMPARE(print.value(QStringLiteral("printerName")).toString(), QString());
        QVERIFY(print.value(QStringLiteral("imageBytes")).isByteArray());
        QCOMPARE(print.value(QStringLiteral("imageBytes")).toByteArray(), kImage);
        QVERIFY(print.value(QStringLiteral("width")).isDouble());
        QCOMPARE(print.value(QStringLiteral("width")).toDouble(), 100.0);
        QVERIFY(print.value(QStringLiteral("height")).isDouble());
        QCOMPARE(print.value(QStringLiteral("height")).toDouble(), 152.4);
        QVERIFY(print.value(QStringLiteral("copies")).isInteger());
        QCOMPARE(print.value(QStringLiteral("copies")).toInteger(), 2);
        QCOMPARE(print.value(QStringLiteral("jobName")).toString(), QStringLiteral("Vornik API Job"));
    }

    void answersPassThroughUnchanged() {
        FakePrintingChannel channel;
        QCborArray printers;
        printers.append(mapOf({{"name", QStringLiteral("Büro Drucker")},
                               {"isDefault", false},
                               {"cupsName", QStringLiteral("Buero")},
                               {"paperWidth", 215.9}}));
        printers.append(
            mapOf({{"name", QStringLiteral("Label")}, {"isDefault", true}, {"cupsName", "Label_4x6"}}));
        channel.answer(QStringLiteral("printerlist"), MethodAnswer::success(printers));
        channel.printSucceeds();
        const PrintServiceClient printer(&channel.messenger);

        StdoutCapture console;
        QCOMPARE(QCoro::waitFor(printer.getPrinters()), printers);
        const QCborMap printed = QCoro::waitFor(
            printer.print(imageJob(QStringLiteral("Label"), 101.6, 152.4, 1, QStringLiteral("Job 7"))));
        QCOMPARE(printed,
                 mapOf({{"status", QStringLiteral("success")}, {"jobName", QStringLiteral("Job 7")}}));

        // Scripting printerlist a second time has to take the place of the first answer, or the
        // two printers would come back.
        channel.answer(QStringLiteral("printerlist"), MethodAnswer::success(QCborArray()));
        QCOMPARE(QCoro::waitFor(printer.getPrinters()), QCborArray());
        // text() puts standard output back, so it is read after the last call. An empty console
        // also shows that the empty list above is the answer itself and not the fallback, which
        // would have logged a line.
        QCOMPARE(console.text(), QString());
    }

    // An error answered by the channel does not throw in these cases. Lists fall back to an empty
    // list and setDefaultPrinter to false, each with one console line; print returns the message
    // in its error map and writes nothing.
    void channelErrorsBecomeFallbacks_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QCborValue>("expected");
        QTest::addColumn<QString>("console");

        QTest::newRow("printer list")
            << "getPrinters"
            << "lpstat failed" << QCborValue(QCborArray()) << "Failed to get printers: 'lpstat failed'.\n";
        // A null QString stands for an error without a message. The console line then reads
        // 'null', while the print row further down carries a CBOR null under message.
        QTest::newRow("printer list, no message")
            << "getPrinters" << QString() << QCborValue(QCborArray()) << "Failed to get printers: 'null'.\n";
        QTest::newRow("default printer")
            << "setDefaultPrinter"
            << "Failed to set system default printer. Status: 1" << QCborValue(false)
            << "Failed to set default printer: 'Failed to set system default printer. Status: 1'.\n";
        QTest::newRow("paper sizes") << "getPaperSizes"
                                     << "Printer name required" << QCborValue(QCborArray())
                                     << "Failed to get paper sizes: 'Printer name required'.\n";
        QTest::newRow("print, unknown printer")
            << "printDocument"
            << "Printer 'Nope' not found"
            << QCborValue(
                   mapOf({{"status", QStringLiteral("error")}, {"message", "Printer 'Nope' not found"}}))
            << QString();
        QTest::newRow("print, no message")
            << "printDocument" << QString()
            << QCborValue(
                   mapOf({{"status", QStringLiteral("error")}, {"message", QCborValue(QCborValue::Null)}}))
            << QString();
    }

    void channelErrorsBecomeFallbacks() {
        QFETCH(QString, operation);
        QFETCH(QString, message);
        QFETCH(QCborValue, expected);
        QFETCH(QString, console);

        FakePrintingChannel channel;
        channel.fail(methodOf(operation), QStringLiteral("SOME_CODE"), message);
        StdoutCapture capture;
        const Outcome outcome = run(PrintServiceClient(&channel.messenger), operation);
        // Reading the capture first puts standard output back, so a mismatch reported by these
        // comparisons shows up in the test's normal output.
        QCOMPARE(capture.text(), console);
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(outcome.value, expected);
    }

    // Failures that must not be mistaken for an empty result: no handler, a method that is not
    // implemented, an answer of the wrong shape, and an unavailable scheduler. They are expected
    // as a ChannelFailure with the text in the last column.
    void otherFailuresTravel_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("noHandler");
        QTest::addColumn<MethodAnswer>("answer");
        QTest::addColumn<QString>("description");

        const QString noHandler = QStringLiteral("No handler on channel com.vavoviza.printing");
        const QCborValue intKeyed(QCborMap{{1, QStringLiteral("x")}});
        QTest::newRow("list, not implemented") << "getPrinters" << false << MethodAnswer::notImplemented()
                                               << "Method printerlist not implemented";
        QTest::newRow("default, not implemented")
            << "setDefaultPrinter" << false << MethodAnswer::notImplemented()
            << "Method setDefaultPrinter not implemented";
        QTest::newRow("list, no handler") << "getPrinters" << true << MethodAnswer() << noHandler;
        QTest::newRow("default, no handler") << "setDefaultPrinter" << true << MethodAnswer() << noHandler;
        QTest::newRow("print, no handler") << "printDocument" << true << MethodAnswer() << noHandler;
        QTest::newRow("sizes, no handler") << "getPaperSizes" << true << MethodAnswer() << noHandler;
        QTest::newRow("list answered null")
            << "getPrinters" << false << MethodAnswer::success(QCborValue(QCborValue::Null))
            << "Expected a list from printerlist, got null";
        // The index counts from 0: the empty map at 0 is accepted and the text at 1 is reported.
        QTest::newRow("list with a text element")
            << "getPrinters" << false << MethodAnswer::success(QCborArray{QCborMap(), QStringLiteral("x")})
            << "Expected a list of maps from printerlist, got a text at index 1";
        QTest::newRow("default answered an integer")
            << "setDefaultPrinter" << false << MethodAnswer::success(1)
            << "Expected a boolean from setDefaultPrinter, got an integer";
        QTest::newRow("print answered a list")
            << "printDocument" << false << MethodAnswer::success(QCborArray())
            << "Expected a map from printDocument, got a list";
        QTest::newRow("print answered integer keys")
            << "printDocument" << false << MethodAnswer::success(intKeyed)
            << "Expected a map with text keys from printDocument, got a key of kind an integer";
        QTest::newRow("sizes answered a map") << "getPaperSizes" << false << MethodAnswer::success(QCborMap())
                                              << "Expected a list from getPaperSizes, got a map";
        // Not "no printers": the routes answer it as a service unavailable.
        const MethodAnswer away = MethodAnswer::error(
            {QStringLiteral("CUPS_UNAVAILABLE"), QStringLiteral("CUPS scheduler unavailable"), {}});
        QTest::newRow("list, scheduler away")
            << "getPrinters" << false << away << "CUPS scheduler unavailable";
        QTest::newRow("sizes, scheduler away")
            << "getPaperSizes" << false << away << "CUPS scheduler unavailable";
        QTest::newRow("sizes with integer keys")
            << "getPaperSizes" << false << MethodAnswer::success(QCborArray{intKeyed})
            << "Expected maps with text keys from getPaperSizes, got a key of kind an integer";
    }

    void otherFailuresTravel() {
        QFETCH(QString, operation);
        QFETCH(bool, noHandler);
        QFETCH(MethodAnswer, answer);
        QFETCH(QString, description);

        FakePrintingChannel channel;
        if (noHandler) {
            channel.removeHandler();
        } else {
            channel.answer(methodOf(operation), answer);
        }
        StdoutCapture capture;
        const Outcome outcome = run(PrintServiceClient(&channel.messenger), operation);
        // A thrown failure leaves no console line, in contrast to the fallbacks.
        QCOMPARE(capture.text(), QString());
        QCOMPARE(outcome.failure, description);
    }

    void withoutAMessengerThereIsNoChannel() {
        // No messenger, no channel to call: that is a failure, not a fallback.
        QCOMPARE(run(PrintServiceClient(nullptr), QStringLiteral("getPrinters")).failure,
                 QStringLiteral("No handler on channel com.vavoviza.printing"));
    }

    // An empty jobName marks a row in which nothing may reach the channel; message is compared in
    // those rows alone. The expected name is the prefix plus what follows the URL's last slash,
    // query included: /img/label.png?v=2 gives label.png?v=2.
    void printUrl_data() {
        QTest::addColumn<QString>("url");     // "@" stands for the image server's origin
        QTest::addColumn<QString>("jobName"); // the printed job; empty when nothing may print
        QTest::addColumn<QString>("message"); // the error message when nothing prints

        QTest::newRow("image") << "@/img/label.png?v=2"
                               << "Remote Print: label.png?v=2" << QString();
        // Nothing follows the slash, so the name is the bare prefix with its trailing space. That
        // is still non-empty, so printUrl treats the row as one that prints.
        QTest::newRow("url ending in a slash") << "@/"
                                               << "Remote Print: " << QString();
        QTest::newRow("redirect to an image") << "@/redirect?to=/img/a.png"
                                              << "Remote Print: a.png" << QString();
        QTest::newRow("not found") << "@/missing" << QString() << "Failed to download image: 404";
        QTest::newRow("created is not 200") << "@/created" << QString() << "Failed to download image: 201";
        QTest::newRow("file url") << "file:///etc/passwd" << QString() << "Unsupported URL scheme: file";
        QTest::newRow("data url") << "data:image/png;base64,AAAA" << QString()
                                  << "Unsupported URL scheme: data";
        // The scheme rule holds for a redirect's target too, not just for the URL that was passed
        // in.
        QTest::newRow("redirect to file")
            << "@/redirect?to=file:///etc/passwd" << QString() << "Unsupported URL scheme: file";
        QTest::newRow("redirect to ftp")
            << "@/redirect?to=ftp://127.0.0.1/x.png" << QString() << "Unsupported URL scheme: ftp";
        QTest::newRow("no host") << "http:///label.png" << QString()
                                 << "No host specified in URL: http:///label.png";
        // printUrl looks for the row name slow to set the 400 ms limit, so renaming the row would
        // give it 30000 ms and break this text.
        QTest::newRow("slow") << "@/slow" << QString() << "Download timed out after 400 ms";
        // The size limit has to act on a length announced up front, on a body that grows past it,
        // and on a chunked body with no end, where waiting for the whole body would not finish.
        QTest::newRow("declared too large")
            << "@/big-declared" << QString() << "Download exceeds the size limit of 1000 bytes";
        QTest::newRow("streamed too large")
            << "@/big-streamed" << QString() << "Download exceeds the size limit of 1000 bytes";
        QTest::newRow("chunked without end")
            << "@/endless" << QString() << "Download exceeds the size limit of 1000 bytes";
    }

    void printUrl() {
        QFETCH(QString, url);
        QFETCH(QString, jobName);
        QFETCH(QString, message);

        ImageServer server;
        FakePrintingChannel channel;
        channel.printSucceeds();
        // Only the stalled download should meet the time limit, even on a loaded machine.
        const app::DownloadLimits limits{QTest::currentDataTag() == QLatin1String("slow") ? 400 : 30000,
                                         1000};
        const PrintServiceClient client(&channel.messenger, limits);
        // The server's address is known once it runs, so rows hold @ and the origin is filled in
        // here: @/missing becomes the origin followed by /missing. Rows without @ stay as they
        // are.
        url.replace(QLatin1Char('@'), server.url(QString()));

        const QCborMap result =
            QCoro::waitFor(client.printUrl(url, imageJob(QStringLiteral("Label"), 100, 50.5, 3, QString())));
        if (jobName.isEmpty()) {
            QCOMPARE(result, mapOf({{"status", QStringLiteral("error")}, {"message", message}}));
            QVERIFY(channel.calls.isEmpty());
            return;
        }
        QCOMPARE(result, mapOf({{"status", QStringLiteral("success")}, {"jobName", jobName}}));
        QCOMPARE(channel.calls.size(), 1);
        const QCborMap arguments = channel.calls[0].arguments.toMap();
        // The job was built with kImage, but the downloaded bytes have to take its place. Printer,
        // size and copies must come through from the job unchanged.
        QCOMPARE(arguments.value(QStringLiteral("imageBytes")).toByteArray(), server.image);
        QCOMPARE(arguments.value(QStringLiteral("printerName")).toString(), QStringLiteral("Label"));
        QCOMPARE(arguments.value(QStringLiteral("width")).toDouble(), 100.0);
        QCOMPARE(arguments.value(QStringLiteral("height")).toDouble(), 50.5);
        QCOMPARE(arguments.value(QStringLiteral("copies")).toInteger(), 3);
    }

    // Each failure here has to come back as an error map. The calls go straight to waitFor, so a
    // thrown one would hang the test rather than fail it.
    void printUrlNeverThrows() {
        FakePrintingChannel channel;
        const PrintServiceClient client(&channel.messenger);
        const printing::ImageJob job = imageJob(QString(), 101.6, 152.4, 1, QString());
        ImageServer server;
        const QString image = server.url(QStringLiteral("/img/x.png"));

        // A native error travels back as the error map.
        channel.fail(QStringLiteral("printDocument"), QStringLiteral("IMAGE_INVALID"),
                     QStringLiteral("Failed to create image"));
        QCOMPARE(QCoro::waitFor(client.printUrl(image, job)),
                 mapOf({{"status", QStringLiteral("error")}, {"message", "Failed to create image"}}));

        // So does a channel failure, and a connection that nobody accepts.
        channel.removeHandler();
        QCOMPARE(QCoro::waitFor(client.printUrl(image, job)),
                 mapOf({{"status", QStringLiteral("error")},
                        {"message", "No handler on channel com.vavoviza.printing"}}));

        // Port 0 lets the system pick a free port; closing the server then leaves an address where
        // connections are refused. The port is read before close(), as serverPort() gives 0
        // afterwards.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        const QCborMap refused =
            QCoro::waitFor(client.printUrl(QStringLiteral("http://127.0.0.1:%1/x.png").arg(port), job));
        QCOMPARE(refused.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        // The handler is still removed, so finding this word in the message also shows that the
        // download failed before the channel was tried. Only a part is matched, because the full
        // wording comes from the network layer.
        QVERIFY2(refused.value(QStringLiteral("message")).toString().contains(QLatin1String("refused")),
                 qPrintable(refused.value(QStringLiteral("message")).toString()));

        const QCborMap empty = QCoro::waitFor(client.printUrl(QString(), job));
        QCOMPARE(empty.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        QVERIFY(!empty.value(QStringLiteral("message")).toString().isEmpty());
    }
};

// Creates a QCoreApplication, so no display is needed while the sockets and waitFor still get an
// event loop.
QTEST_GUILESS_MAIN(TestPrintServiceClient)
#include "tst_print_service_client.moc"
