// A real browser against the real program: a page from another loopback origin lists the
// printers and prints a label through the agent; the CORS pre-flights must let it.

#include "cups_test_support.h"
#include "e2e_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QRegularExpression>
#include <QTcpSocket>

using e2e::Json;

namespace {

/// Serves the page on an origin of its own.
class PageServer : public QObject {
public:
    explicit PageServer(QByteArray page)
        : m_page(std::move(page)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return; // the browser's requests fit one read here; wait for the end
                    }
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(m_page.size()) + "\r\n\r\n" + m_page);
                });
            }
        });
    }
    [[nodiscard]] QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    QByteArray m_page;
};

QByteArray smallPng() {
    QImage image(60, 90, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestBrowser : public QObject {
    Q_OBJECT
public:
    explicit TestBrowser(QString program)
        : m_program(std::move(program)) {}

private Q_SLOTS:
    void pageOnAnotherOriginListsAndPrints() {
        REQUIRE_E2E_FIXTURES();
        const QString browserDir = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/e2e/browser");
        if (!QFile::exists(browserDir + QStringLiteral("/node_modules/playwright-core/package.json")) ||
            !QFile::exists(QStringLiteral("/usr/bin/chromium"))) {
            const char* why = "playwright-core or /usr/bin/chromium missing: run npm ci in tests/e2e/browser";
            if (qEnvironmentVariable("CI") == QLatin1String("true")) {
                QFAIL(why);
            }
            QSKIP(why);
        }

        const QByteArray apiKey = e2e::makeApiKey(e2e::validToken());
        QVERIFY(!apiKey.isEmpty());
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        qputenv("HOME", agent.home().toLocal8Bit());
        qputenv("CUPS_SERVERROOT", agent.home().toLocal8Bit());

        QFile pageFile(browserDir + QStringLiteral("/page.html"));
        QVERIFY(pageFile.open(QIODevice::ReadOnly));
        PageServer pages(pageFile.readAll());
        const QString jobName = QStringLiteral("Browser label %1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString fragment =
            QStringLiteral("agent=%1&key=%2&image=%3&job=%4")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(agent.url(QString()))),
                     QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(apiKey))),
                     QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(smallPng().toBase64()))),
                     QString::fromLatin1(QUrl::toPercentEncoding(jobName)));

        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE_PAGE_URL"), pages.url() + QLatin1Char('#') + fragment);
        node.setProcessEnvironment(env);
        node.setWorkingDirectory(browserDir);
        node.start(QStringLiteral("node"), {QStringLiteral("cors.mjs")});
        QVERIFY(node.waitForStarted(10000));
        // The page server and the agent live in this loop and in the agent: keep the loop turning.
        QTRY_VERIFY_WITH_TIMEOUT(node.state() == QProcess::NotRunning, 120000);
        const QByteArray diagnostics = node.readAllStandardError();
        QVERIFY2(node.exitCode() == 0, diagnostics.constData());
        const Json result = Json::parse(node.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
        QVERIFY2(result.is_object(), diagnostics.constData());
        QVERIFY2(!result.contains("error"), result.dump().c_str());

        QCOMPARE(result["printers"]["status"].get<int>(), 200);
        QCOMPARE(result["printers"]["body"]["status"].get<std::string>(), std::string("success"));
        QVERIFY(!result["printers"]["body"]["printers"].empty());
        QCOMPARE(result["print"]["status"].get<int>(), 200);
        int printed = 0;
        for (const int id : cupstest::jobIds()) {
            printed = cupstest::jobAttributes(id).name == jobName ? id : printed;
        }
        QVERIFY2(printed != 0, "the browser's label did not reach CUPS");
        const Json expectedPrint = {
            {"status", "success"},
            {"jobName", jobName.toStdString()},
            {"jobId", printed},
            {"paper", {{"name", "Custom.101.6x152.4mm"}, {"width", 101.6}, {"height", 152.4}}}};
        QCOMPARE(QString::fromStdString(result["print"]["body"].dump()),
                 QString::fromStdString(expectedPrint.dump()));

        // The browser did ask first: one pre-flight per route, answered 200 without a key.
        const QString log = agent.output();
        for (const char* path : {"/v1/printers", "/v1/print/raw"}) {
            const QRegularExpression preflight(
                QStringLiteral("OPTIONS +\\[200\\] %1").arg(QLatin1String(path)));
            QVERIFY2(log.contains(preflight), qPrintable(log));
        }
    }

private:
    QString m_program;
};

int main(int argc, char** argv) {
    const QString browserDir = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/e2e/browser");
    const bool tooling = QFile::exists(browserDir + QStringLiteral("/node_modules/playwright-core/package.json")) &&
                         QFile::exists(QStringLiteral("/usr/bin/chromium"));
    return e2e::runWithProgram<TestBrowser>(
        argc, argv,
        tooling ? QString() : QStringLiteral("playwright-core or /usr/bin/chromium missing: run npm ci in tests/e2e/browser"));
}

#include "tst_e2e_browser.moc"
