// Prints from a URL: the download's rules (schemes, redirects, limits, status) decide before the
// print service is called; what downloaded is printed as an image, or as a PDF when it is one.

#include "app/printing/url_print.h"
#include "tst_printer_support.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTest>

using testing::FakePrintService;
using testing::ImageServer;

namespace {

// Leaves image and jobName unset: printFromUrl has to supply both, the image from the download and
// the name from the URL. The other fields are checked again on the recorded call.
printing::ImageJob labelJob() {
    printing::ImageJob job;
    job.printerName = QStringLiteral("Label");
    job.widthMm = 100;
    job.heightMm = 50.5;
    job.copies = 3;
    return job;
}

// Folds both outcomes into one text, so the table needs a single answer column. value() is read
// only when ok() holds, and error() only otherwise.
QString describe(const printing::Result<printing::PrintReceipt>& result) {
    return result.ok() ? QStringLiteral("printed as ") + result.value().jobName : result.error().message;
}

} // namespace

class TestUrlPrint : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void printUrl_data() {
        QTest::addColumn<QString>("url");    // "@" stands for the image server's origin
        QTest::addColumn<QString>("answer"); // "printed as <job name>", or the error message

        QTest::newRow("image") << "@/img/label.png?v=2"
                               << "printed as Remote Print: label.png?v=2";
        QTest::newRow("url ending in a slash") << "@/"
                                               << "printed as Remote Print: ";
        QTest::newRow("redirect to an image") << "@/redirect?to=/img/a.png"
                                              << "printed as Remote Print: a.png";
        QTest::newRow("not found") << "@/missing"
                                   << "Failed to download image: 404";
        QTest::newRow("created is not 200") << "@/created"
                                            << "Failed to download image: 201";
        // The URL has no @, so it is used as it stands and refused by its scheme. The redirect
        // rows below expect the same of a redirect's target.
        QTest::newRow("file url") << "file:///etc/passwd"
                                  << "Unsupported URL scheme: file";
        QTest::newRow("data url") << "data:image/png;base64,AAAA"
                                  << "Unsupported URL scheme: data";
        QTest::newRow("redirect to file") << "@/redirect?to=file:///etc/passwd"
                                          << "Unsupported URL scheme: file";
        QTest::newRow("redirect to ftp") << "@/redirect?to=ftp://127.0.0.1/x.png"
                                         << "Unsupported URL scheme: ftp";
        // A loop has to end by the count of redirects, not by the 30000 ms limit this row runs
        // with.
        QTest::newRow("redirect loop") << "@/loop"
                                       << "Too many redirects (more than 50)";
        // A URL is quoted once, and at most 200 characters of it.
        const QString longPath = QStringLiteral("/") + QString(120000, u'p');
        QTest::newRow("long URL without host")
            << "http://" + longPath
            << "No host specified in URL: http://" + longPath.left(193) + QChar(0x2026);
        QTest::newRow("long invalid URL") << "http://a b" + longPath
                                          << "Invalid URL 'http://a b" + longPath.left(190) + QChar(0x2026) +
                                                 "': Invalid hostname (contains invalid characters)";
        QTest::newRow("no host") << "http:///label.png"
                                 << "No host specified in URL: http:///label.png";
        QTest::newRow("empty") << ""
                               << "Invalid URL: '' has no scheme";
        // printUrl looks for the name slow to set 400 ms; under another name the row would get
        // 30000 ms.
        QTest::newRow("slow") << "@/slow"
                              << "Download timed out after 400 ms";
        QTest::newRow("declared too large") << "@/big-declared"
                                            << "Download exceeds the size limit of 1000 bytes";
        QTest::newRow("streamed too large") << "@/big-streamed"
                                            << "Download exceeds the size limit of 1000 bytes";
        QTest::newRow("chunked without end") << "@/endless"
                                             << "Download exceeds the size limit of 1000 bytes";
    }
    void printUrl() {
        QFETCH(QString, url);
        QFETCH(QString, answer);
        ImageServer server;
        FakePrintService service;
        // Only the stalled download should meet the time limit, even on a loaded machine.
        const app::DownloadLimits limits{QTest::currentDataTag() == QLatin1String("slow") ? 400 : 30000,
                                         1000};
        url.replace(QLatin1Char('@'), server.url(QString()));

        const auto result = QCoro::waitFor(app::printFromUrl(service, limits, url, labelJob()));
        QCOMPARE(describe(result), answer);
        if (!result.ok()) {
            // Every refusal in this table carries DownloadFailed, whatever the cause, so the
            // message is what tells a bad scheme from a timeout.
            QCOMPARE(result.error().code, printing::ErrorCode::DownloadFailed);
            QVERIFY(service.calls().empty()); // nothing reached the print service
            return;
        }
        QCOMPARE(service.calls().size(), std::size_t(1));
        QCOMPARE(service.calls()[0].method, QStringLiteral("printDocument"));
        const QCborMap arguments = service.calls()[0].arguments.toMap();
        // labelJob() sets no image, so these bytes have to come from the download.
        QCOMPARE(arguments.value(QStringLiteral("imageBytes")).toByteArray(), server.image);
        QCOMPARE(arguments.value(QStringLiteral("printerName")).toString(), QStringLiteral("Label"));
        QCOMPARE(arguments.value(QStringLiteral("width")).toDouble(), 100.0);
        QCOMPARE(arguments.value(QStringLiteral("height")).toDouble(), 50.5);
        QCOMPARE(arguments.value(QStringLiteral("copies")).toInteger(), 3);
    }

    // Two failures past the URL rules: one where the download works and the print service refuses,
    // one where the connection itself fails.
    void theServicesAnswerAndARefusedConnectionComeBack() {
        FakePrintService service;
        ImageServer server;
        const QString image = server.url(QStringLiteral("/img/x.png"));
        service.fail(QStringLiteral("printDocument"), printing::ErrorCode::ImageInvalid,
                     QStringLiteral("Failed to create image"));
        const auto refusedImage = QCoro::waitFor(app::printFromUrl(service, {}, image, labelJob()));
        // The service's own code comes back, not DownloadFailed, so a caller can tell a refused
        // image from a failed download.
        QCOMPARE(refusedImage.error().code, printing::ErrorCode::ImageInvalid);
        QCOMPARE(refusedImage.error().message, QStringLiteral("Failed to create image"));

        // Listening on port 0 gets a free port from the system, and closing leaves nobody there to
        // accept. The port has to be read before close(), which resets it to 0.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        const auto refused = QCoro::waitFor(app::printFromUrl(
            service, {}, QStringLiteral("http://127.0.0.1:%1/x.png").arg(port), labelJob()));
        QVERIFY(!refused.ok());
        // Matches one word, since the rest is the network layer's wording; the full message is
        // shown when the check fails.
        QVERIFY2(refused.error().message.contains(QLatin1String("refused")),
                 qPrintable(refused.error().message));
    }
};

// Needs no display; waitFor and the sockets rely on the QCoreApplication created here.
QTEST_GUILESS_MAIN(TestUrlPrint)
#include "tst_url_print.moc"
