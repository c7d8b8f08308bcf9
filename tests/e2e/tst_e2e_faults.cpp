// Faults met from end to end, through the real program: a scheduler that is away, paused or has
// no printers, queues that share a description or have no driver, a download that never ends, and
// a stop while prints are queued.

#include "cups_test_support.h"
#include "e2e_support.h"
#include "private_scheduler.h"
#include "tst_printer_image_server.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <cups/cups.h>

#include <memory>

using e2e::HttpReply;
using e2e::Json;

namespace {

Json recordsNamed(const Json& printers, const std::string& name) {
    Json found = Json::array();
    for (const Json& record : printers) {
        if (record.value("name", "") == name) {
            found.push_back(record);
        }
    }
    return found;
}

QByteArray pngBase64() {
    QImage image(200, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toBase64();
}

QByteArray pdfBase64() {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Paused"));
    }
    return buffer.data().toBase64();
}

QByteArray bytesBody(const QByteArray& data, const QString& jobName) {
    const Json body = {{"data", data.toBase64().toStdString()},
                       {"printer", "Office Laser"},
                       {"jobName", jobName.toStdString()}};
    return QByteArray::fromStdString(body.dump());
}

/// One request sent without waiting; its answer and when it came, once finished.
struct PendingCall {
    QString what;
    std::unique_ptr<QNetworkAccessManager> manager = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply = nullptr;
    qint64 answeredAfterMs = -1;
};

void send(PendingCall& call, const QByteArray& method, const QString& url, const QByteArray& apiKey,
          const QByteArray& body, const QElapsedTimer& clock) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("x-api-key", apiKey);
    if (method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    call.reply = call.manager->sendCustomRequest(request, method, body);
    QObject::connect(call.reply, &QNetworkReply::finished, call.reply,
                     [&call, &clock] { call.answeredAfterMs = clock.elapsed(); });
}

bool allFinished(const std::vector<PendingCall>& calls) {
    return std::all_of(calls.cbegin(), calls.cend(),
                       [](const PendingCall& call) { return call.answeredAfterMs >= 0; });
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        REQUIRE_E2E_FIXTURES();
        m_apiKey = e2e::makeApiKey(e2e::validToken());
        QVERIFY2(!m_apiKey.isEmpty(), "make-key.php gave no key");
    }

    // Both listing routes, with nobody to ask and with a scheduler that has no printers.
    void schedulerStates_data() {
        QTest::addColumn<QString>("scheduler"); // "away" or "empty"
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");

        const QByteArray away = R"({"status":"error","message":"CUPS scheduler unavailable"})";
        QTest::newRow("away: printers") << "away"
                                        << "/v1/printers" << 503 << away;
        QTest::newRow("away: paper sizes") << "away"
                                           << "/v1/printers/paper-sizes?printer=Office+Laser" << 503 << away;
        QTest::newRow("no printers: printers")
            << "empty"
            << "/v1/printers" << 200 << QByteArray(R"({"status":"success","printers":[]})");
        QTest::newRow("no printers: paper sizes")
            << "empty"
            << "/v1/printers/paper-sizes?printer=Office+Laser" << 200
            << QByteArray(R"({"status":"success","printer":"Office Laser","paperSizes":[]})");
    }
    void schedulerStates() {
        QFETCH(QString, scheduler);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);

        testing::PrivateScheduler empty;
        QString server = QStringLiteral("127.0.0.1:%1").arg(e2e::freePort()); // nothing listens there
        if (scheduler == QLatin1String("empty")) {
            QVERIFY(empty.start(testing::PrivateScheduler::Queues::None));
            server = empty.server();
        }
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program, {{QStringLiteral("CUPS_SERVER"), server}}),
                 qPrintable(agent.output()));
        QNetworkAccessManager manager;
        const HttpReply reply = e2e::fetch(manager, "GET", agent.url(path), m_apiKey);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, answer);
    }

    void listingNamesEachQueue() {
        // A queue with no driver, beside the fixture's two queues that share a description.
        const QStringList raw{QStringLiteral("-p"),
                              QStringLiteral("Raw_Queue"),
                              QStringLiteral("-D"),
                              QStringLiteral("Raw Queue"),
                              QStringLiteral("-E"),
                              QStringLiteral("-v"),
                              QStringLiteral("file:///dev/null"),
                              QStringLiteral("-m"),
                              QStringLiteral("raw")};
        QCOMPARE(cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"), raw).exitCode, 0);
        const auto removeRaw = qScopeGuard([] {
            cupstest::runTool(QStringLiteral("/usr/sbin/lpadmin"),
                              {QStringLiteral("-x"), QStringLiteral("Raw_Queue")});
        });

        e2e::Agent agent;
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        QNetworkAccessManager manager;
        const HttpReply reply =
            e2e::fetch(manager, "GET", agent.url(QStringLiteral("/v1/printers")), m_apiKey);
        QCOMPARE(reply.status, 200);
        const Json printers = reply.json()["printers"];

        const Json twins = recordsNamed(printers, "Twin Printer");
        QCOMPARE(twins.size(), size_t(2));
        QCOMPARE(QString::fromStdString(twins[0]["cupsName"]), QStringLiteral("Twin_A"));
        QCOMPARE(QString::fromStdString(twins[1]["cupsName"]), QStringLiteral("Twin_B"));
        for (const Json& twin : twins) {
            QCOMPARE(twin["paperSizes"].size(), size_t(13));
        }
        // Listed, with only what a queue without paper sizes can tell: its name and its state.
        QCOMPARE(
            QString::fromStdString(recordsNamed(printers, "Raw Queue").dump()),
            QStringLiteral(R"([{"name":"Raw Queue","isDefault":false,"cupsName":"Raw_Queue","state":"idle",)"
                           R"("stateReasons":[],"accepting":true,"stateMessage":null,"reachable":null}])"));
    }

    void endlessDownloadStopsAtTheCap() {
        constexpr qint64 kCap = 8 * 1024 * 1024;
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program, {{QStringLiteral("TOLVANE_MAX_BODY_BYTES"), QString::number(kCap)}}),
                 qPrintable(agent.output()));
        // The peak is measured from here on: "5" resets the high-water mark to the current size.
        QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(agent.pid()));
        QVERIFY(clearRefs.open(QIODevice::WriteOnly));
        QCOMPARE(clearRefs.write("5"), 1);
        clearRefs.close();
        const qint64 before = e2e::statusKb(agent.pid(), "VmRSS");
        QVERIFY(before > 0);

        testing::ImageServer images;
        const QString url =
            QString::fromLatin1(QUrl::toPercentEncoding(images.url(QStringLiteral("/endless"))));
        QNetworkAccessManager manager;
        const HttpReply reply =
            e2e::fetch(manager, "GET",
                       agent.url(QStringLiteral("/v1/print/url?printer=Office+Laser&url=") + url), m_apiKey);
        QCOMPARE(reply.status, 200);
        QCOMPARE(
            reply.body,
            QByteArray(R"({"status":"error","message":"Download exceeds the size limit of 8388608 bytes"})"));

        const qint64 peak = e2e::statusKb(agent.pid(), "VmHWM");
        const qint64 boundKb = (kCap + 16 * 1024 * 1024) / 1024;
        QVERIFY2(peak - before < boundKb,
                 qPrintable(QStringLiteral("peak %1 kB over %2 kB before").arg(peak).arg(before)));
        // Still serving.
        QCOMPARE(e2e::fetch(manager, "GET", agent.url(QStringLiteral("/status")), m_apiKey).status, 200);
    }

    // A scheduler that stops answering (SIGSTOP): every route that needs it answers 503 within
    // the deadline and a second, all of them side by side, not one after another; /status stays
    // fast; once it answers again the next print goes through, and nothing sent meanwhile is
    // printed later.
    void pausedSchedulerAnswersEveryRoute() {
        constexpr int kDeadlineMs = 2000;
        testing::PrivateScheduler scheduler;
        QVERIFY(scheduler.start());
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program,
                             {{QStringLiteral("CUPS_SERVER"), scheduler.server()},
                              {QStringLiteral("TOLVANE_CUPS_TIMEOUT_MS"), QString::number(kDeadlineMs)}}),
                 qPrintable(agent.output()));
        QNetworkAccessManager manager;
        const auto printBytes = [&](const QString& jobName) {
            const HttpReply reply = e2e::fetch(manager, "POST", agent.url(QStringLiteral("/v1/print/bytes")),
                                               m_apiKey, bytesBody("PAUSE TEST\n", jobName));
            return reply.json().value("jobId", 0);
        };
        const int before = printBytes(QStringLiteral("Before the pause"));
        QVERIFY(before > 0);
        const QString jobPath = QStringLiteral("/v1/jobs/%1").arg(before);

        scheduler.pause();
        QElapsedTimer clock;
        clock.start();
        std::vector<PendingCall> calls(10);
        const auto image = [](const QByteArray& base64) {
            return QByteArray::fromStdString(
                Json{{"image", base64.toStdString()}, {"printer", "Office Laser"}}.dump());
        };
        const auto pdf = QByteArray::fromStdString(
            Json{{"pdf", pdfBase64().toStdString()}, {"printer", "Office Laser"}}.dump());
        const struct {
            QByteArray method;
            QString path;
            QByteArray body;
        } requests[] = {
            {"GET", QStringLiteral("/v1/printers"), {}},
            {"GET", QStringLiteral("/v1/printers/paper-sizes?printer=Office+Laser"), {}},
            {"POST", QStringLiteral("/v1/print/raw"), image(pngBase64())},
            {"POST", QStringLiteral("/v1/print/pdf"), pdf},
            {"POST", QStringLiteral("/v1/print/bytes"), bytesBody("PAUSED 1\n", QStringLiteral("Paused 1"))},
            {"POST", QStringLiteral("/v1/print/bytes"), bytesBody("PAUSED 2\n", QStringLiteral("Paused 2"))},
            {"POST", QStringLiteral("/v1/print/bytes"), bytesBody("PAUSED 3\n", QStringLiteral("Paused 3"))},
            {"GET", jobPath, {}},
            {"DELETE", jobPath, {}},
            {"GET", jobPath, {}},
        };
        for (size_t i = 0; i < calls.size(); ++i) {
            calls[i].what = QString::fromLatin1(requests[i].method) + u' ' + requests[i].path;
            send(calls[i], requests[i].method, agent.url(requests[i].path), m_apiKey, requests[i].body,
                 clock);
        }
        QElapsedTimer statusClock;
        statusClock.start();
        QCOMPARE(e2e::fetch(manager, "GET", agent.url(QStringLiteral("/status")), m_apiKey).status, 200);
        QVERIFY2(statusClock.elapsed() < 1000, qPrintable(QString::number(statusClock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(calls), 30000);

        for (const PendingCall& call : calls) {
            const QByteArray body = call.reply->readAll();
            QVERIFY2(call.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 503,
                     qPrintable(call.what + u' ' + QString::fromUtf8(body)));
            QCOMPARE(body, QByteArray(R"({"status":"error","message":"CUPS scheduler unavailable"})"));
            QVERIFY2(call.answeredAfterMs <= kDeadlineMs + 1000,
                     qPrintable(call.what + QStringLiteral(" after %1 ms").arg(call.answeredAfterMs)));
        }

        qInfo("ten calls on a paused scheduler (deadline %d ms): the last answered after %lld ms",
              kDeadlineMs,
              std::max_element(calls.cbegin(), calls.cend(), [](const PendingCall& a, const PendingCall& b) {
                  return a.answeredAfterMs < b.answeredAfterMs;
              })->answeredAfterMs);
        scheduler.resume();
        // The next job is the next number at the scheduler: nothing from the paused time got in.
        QCOMPARE(printBytes(QStringLiteral("After the pause")), before + 1);
    }

    // SIGTERM with prints queued: every print that was answered success is at the scheduler
    // once, every other one was answered 503 "The agent is shutting down", none was left without
    // an answer, and nothing reaches the scheduler after the agent has gone.
    void stopWithQueuedPrints() {
        e2e::Agent agent;
        QVERIFY2(agent.start(m_program), qPrintable(agent.output()));
        const int firstId = cupstest::latestJobId() + 1;
        const QByteArray data(2 * 1024 * 1024, 'x'); // large enough that prints queue up
        QElapsedTimer clock;
        clock.start();
        std::vector<PendingCall> calls(20);
        for (size_t i = 0; i < calls.size(); ++i) {
            calls[i].what = QStringLiteral("Queued %1").arg(i);
            send(calls[i], "POST", agent.url(QStringLiteral("/v1/print/bytes")), m_apiKey,
                 bytesBody(data, calls[i].what), clock);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(calls.cbegin(), calls.cend(),
                        [](const PendingCall& call) { return call.answeredAfterMs >= 0; }),
            60000);
        agent.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(calls), 30000);
        QVERIFY(agent.endsCleanly(20000));

        QSet<int> answeredIds;
        int refused = 0;
        for (const PendingCall& call : calls) {
            const int status = call.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const Json answer = Json::parse(call.reply->readAll().toStdString(), nullptr, false);
            if (status == 200 && answer.value("status", "") == "success") {
                answeredIds.insert(answer.value("jobId", 0));
            } else {
                QVERIFY2(status == 503 && answer.value("message", "") == "The agent is shutting down",
                         qPrintable(call.what +
                                    QStringLiteral(": %1 %2").arg(status).arg(call.reply->errorString())));
                ++refused;
            }
        }
        qInfo("stop with 20 prints queued: %lld printed and answered, %d answered 503", answeredIds.size(),
              refused);
        QVERIFY2(refused > 0, "the stop came after every print: nothing was queued");
        QTest::qWait(1000); // a print handed over late would show up by now
        QSet<int> atScheduler;
        for (const int id : cupstest::jobIds()) {
            if (id >= firstId && cupstest::jobAttributes(id).name.startsWith(QLatin1String("Queued "))) {
                atScheduler.insert(id);
            }
        }
        QCOMPARE(atScheduler, answeredIds);
    }

    // An upgrade under a running headless agent: its worker program replaced on disk (renamed
    // over, as dpkg does) in a copy of the install tree. The print under way is answered, and the
    // agent ends with the status its user unit restarts on, instead of serving on while new
    // workers come from another version.
    void workerReplacedEndsTheAgent() {
        QTemporaryDir tree;
        const QString program = tree.filePath(QStringLiteral("tolvane"));
        const QString worker = tree.filePath(QStringLiteral("tolvane-document-worker"));
        const QString builtWorker =
            QFileInfo(m_program).absolutePath() + QStringLiteral("/tolvane-document-worker");
        QVERIFY(QFile::copy(m_program, program));
        QVERIFY(QFile::copy(builtWorker, worker));
        e2e::Agent agent;
        QVERIFY2(agent.start(program), qPrintable(agent.output()));

        // The backend takes 2 s to confirm this key: the print is under way when the worker goes.
        const QByteArray slowKey = e2e::makeApiKey(QStringLiteral("delay-2000-ok-upgrade"));
        QVERIFY(!slowKey.isEmpty());
        QElapsedTimer clock;
        clock.start();
        PendingCall call;
        send(call, "POST", agent.url(QStringLiteral("/v1/print/bytes")), slowKey,
             bytesBody("UPGRADE\n", QStringLiteral("Upgrade")), clock);
        QTest::qWait(500);
        QVERIFY(QFile::copy(builtWorker, worker + QStringLiteral(".new")));
        QVERIFY(QFile::rename(worker + QStringLiteral(".new"), worker) ||
                (QFile::remove(worker) && QFile::rename(worker + QStringLiteral(".new"), worker)));

        QTRY_VERIFY_WITH_TIMEOUT(call.answeredAfterMs >= 0, 20000);
        const int status = call.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const Json answer = Json::parse(call.reply->readAll().toStdString(), nullptr, false);
        // Answered either way: printed (handed over before the stop) or refused as the stop refuses.
        QVERIFY2((status == 200 && answer.value("status", "") == "success") ||
                     (status == 503 && answer.value("message", "") == "The agent is shutting down"),
                 qPrintable(QStringLiteral("%1 %2").arg(status).arg(QString::fromStdString(answer.dump()))));
        QCOMPARE(agent.endedWith(20000), 75);
        QVERIFY2(agent.output().contains(worker + QStringLiteral(" was replaced or removed")),
                 qPrintable(agent.output()));
    }

public:
    explicit TestFaults(QString program)
        : m_program(std::move(program)) {}

private:
    QString m_program;
    QByteArray m_apiKey;
};

int main(int argc, char** argv) {
    return e2e::runWithProgram<TestFaults>(argc, argv);
}

#include "tst_e2e_faults.moc"
