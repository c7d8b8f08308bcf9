// The document worker through its pool, against the real worker program: what it makes of good,
// bad and hostile documents, that a worker killed mid-job is replaced, that documents are
// prepared side by side, and that a worker cannot reach the network or write files.

#include "document_worker/worker_limits.h"
#include "document_worker/worker_pool.h"
#include "hostile_documents.h"
#include "process_signal.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <future>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using documentworker::Failure;
using documentworker::PreparedDocument;
using documentworker::SharedMemory;
using documentworker::WorkerJob;
using documentworker::WorkerPool;

Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(WorkerJob::Kind)

namespace {

const QSizeF kLabel(288, 432);

QByteArray labelPdf() {
    const QByteArray content = "0 g 0 0 288 432 re f";
    return hostile::pdfWithObjects("/Contents 4 0 R", {"<< /Length " + QByteArray::number(content.size()) +
                                                       " >>\nstream\n" + content + "\nendstream"});
}

QByteArray encoded(const char* format) {
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(qRgba(200, 10, 10, 128));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

QByteArray translucentPng() {
    return encoded("PNG");
}

PreparedDocument prepare(WorkerPool& pool, WorkerJob::Kind kind, const QByteArray& document,
                         std::optional<QSizeF> paper = kLabel, std::optional<QString> ranges = std::nullopt) {
    WorkerJob job;
    job.kind = kind;
    job.paperPoints = paper;
    job.ranges = std::move(ranges);
    job.title = QStringLiteral("Test");
    std::optional<SharedMemory> memory = SharedMemory::copyOf(document);
    if (!memory) {
        return {};
    }
    return pool.prepare(job, std::move(*memory));
}

/// The worker processes that are children of this one; with `ended`, also those that ended and
/// were not collected (zombies).
QList<pid_t> workerProcesses(bool ended = false) {
    QList<pid_t> found;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (line.contains("(tolvane-documen") && fields.value(1) == self.toLatin1() &&
            (ended || fields.value(0) != "Z")) {
            found.append(pid_t(entry.toInt()));
        }
    }
    return found;
}

/// Worker processes of this one that have spent half a second of processor time: one at
/// work on a document (a warm worker waiting for its job spends next to none).
int busyWorkers() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    int busy = 0;
    for (const pid_t pid : workerProcesses()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        // After the name: state, ppid, ... utime and stime are the 12th and 13th fields.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if ((fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 2 >= ticks) {
            ++busy;
        }
    }
    return busy;
}

} // namespace

class TestDocumentWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QFileInfo(WorkerPool::defaultProgram()).isExecutable(),
                 qPrintable(WorkerPool::defaultProgram()));
    }

    // Good documents come back as a PDF of the pages asked for; bad and hostile ones as a failure
    // that says why, with the worker's limits doing the refusing.
    void documents_data() {
        QTest::addColumn<WorkerJob::Kind>("kind");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("ranges");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("pages");
        const auto pdf = WorkerJob::Kind::PlacePdf;
        const auto image = WorkerJob::Kind::DecodeImage;
        QTest::newRow("label PDF") << pdf << labelPdf() << QString() << Failure::None << QString() << 1;
        QTest::newRow("pages chosen twice")
            << pdf << labelPdf() << QStringLiteral("1,1") << Failure::None << QString() << 2;
        QTest::newRow("translucent PNG")
            << image << translucentPng() << QString() << Failure::None << QString() << 1;
        QTest::newRow("nested 5,000 deep")
            << pdf << hostile::deepChainPdf(5000) << QString() << Failure::None << QString() << 1;
        QTest::newRow("not a PDF") << pdf << QByteArray("hello") << QString() << Failure::Refused
                                   << QStringLiteral("The document is not a PDF") << 0;
        QTest::newRow("not an image") << image << QByteArray("hello") << QString() << Failure::Refused
                                      << QStringLiteral("Failed to create image") << 0;
        // Only the formats the README lists reach a decoder; Qt's others are not offered.
        QTest::newRow("XPM not offered")
            << image << QByteArray("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};\n")
            << QString() << Failure::Refused << QStringLiteral("Failed to create image") << 0;
        QTest::newRow("BMP") << image << encoded("BMP") << QString() << Failure::None << QString() << 1;
        QTest::newRow("range outside")
            << pdf << labelPdf() << QStringLiteral("2") << Failure::Refused
            << QStringLiteral("Page range \"2\" is outside the document's 1 page") << 0;
        QTest::newRow("more pages than allowed")
            << pdf << labelPdf() << QStringList(10001, QStringLiteral("1")).join(u',') << Failure::Refused
            << QStringLiteral("The page list gives more than 10000 pages") << 0;
        QTest::newRow("nested 60,000 deep")
            << pdf << hostile::deepChainPdf(60000) << QString() << Failure::TooComplex
            << QStringLiteral("The document could not be prepared: it is too complex (its objects nest more "
                              "than 10000 deep)")
            << 0;
        QTest::newRow("content inflating to 4 GiB")
            << pdf << hostile::inflatingContentPdf(qint64(4) << 30) << QString() << Failure::TooLarge
            << QStringLiteral("The document could not be prepared: it is too large (it needs more than 1024 "
                              "MiB of memory)")
            << 0;
        QTest::newRow("image stream of 1 GiB")
            << pdf << hostile::inflatingImagePdf(qint64(1) << 30) << QString() << Failure::TooLarge
            << QStringLiteral("The document could not be prepared: it is too large (an image of 32768 × "
                              "32768 pixels to decode)")
            << 0;
        QTest::newRow("image of 65,000 x 65,000 pixels")
            << image << hostile::pngDeclaring(65000, 65000) << QString() << Failure::TooLarge
            << QStringLiteral(
                   "The document could not be prepared: it is too large (65000 × 65000 pixels to decode)")
            << 0;
    }
    void documents() {
        QFETCH(WorkerJob::Kind, kind);
        QFETCH(QByteArray, document);
        QFETCH(QString, ranges);
        QFETCH(Failure, failure);
        QFETCH(QString, message);
        QFETCH(int, pages);
        WorkerPool pool({});
        QElapsedTimer clock;
        clock.start();
        const PreparedDocument prepared = prepare(
            pool, kind, document, kLabel, ranges.isEmpty() ? std::nullopt : std::optional<QString>(ranges));
        qInfo("%s in %lld ms: %s", QTest::currentDataTag(), clock.elapsed(), qPrintable(prepared.message));
        QCOMPARE(prepared.failure, failure);
        QVERIFY2(prepared.message.startsWith(message), qPrintable(prepared.message));
        QCOMPARE(prepared.pages, pages);
        if (failure == Failure::None) {
            QVERIFY(prepared.pdf.isSealed());
            QVERIFY(prepared.pdf.view().startsWith("%PDF-"));
            QVERIFY(prepared.pdf.view().trimmed().endsWith("%%EOF"));
        } else {
            QVERIFY(!prepared.pdf.isValid());
        }
    }

    // The processor-time limit ends a worker that computes too long; the wall-clock deadline
    // one that does not use its processor at all is covered by the same kill.
    void processorTimeLimit() {
        WorkerPool::Options options;
        options.limits.cpuSeconds = 1;
        WorkerPool pool(options);
        const QByteArray bomb = hostile::inflatingContentPdf(qint64(4) << 30);
        const PreparedDocument prepared = prepare(pool, WorkerJob::Kind::PlacePdf, bomb);
        QCOMPARE(prepared.failure, Failure::TooComplex);
        QCOMPARE(prepared.message, QStringLiteral("The document could not be prepared: it is too complex (it "
                                                  "needs more than 1 s of processing)"));
    }

    // Every worker killed while one prepares a document: that job answers, the next one is
    // served by a fresh worker.
    void killedWorkersAreReplaced() {
        WorkerPool pool({});
        const QByteArray bomb = hostile::inflatingContentPdf(qint64(4) << 30);
        auto slow = std::async(std::launch::async,
                               [&pool, &bomb] { return prepare(pool, WorkerJob::Kind::PlacePdf, bomb); });
        QTRY_VERIFY_WITH_TIMEOUT(busyWorkers() >= 1, 20000);
        const QList<pid_t> workers = workerProcesses();
        QVERIFY(workers.size() >= 2);
        for (const pid_t pid : workers) {
            testing::signalPid(pid, SIGKILL); // one may have ended on its own meanwhile
        }
        const PreparedDocument killed = slow.get();
        QCOMPARE(killed.failure, Failure::Unavailable);
        QCOMPARE(killed.message,
                 QStringLiteral(
                     "The document could not be prepared: its worker was stopped from outside (SIGKILL)"));
        const PreparedDocument next = prepare(pool, WorkerJob::Kind::PlacePdf, labelPdf());
        QVERIFY2(next.ok(), qPrintable(next.message));
        QCOMPARE(next.pages, 1);
    }

    // The worker program gone under the agent (a package removed or upgraded): the answer says
    // what to do instead of only that no worker started.
    void workerProgramGone() {
        QTemporaryDir dir;
        WorkerPool::Options options;
        options.program = dir.filePath(QStringLiteral("tolvane-document-worker"));
        WorkerPool pool(options);
        const PreparedDocument prepared = prepare(pool, WorkerJob::Kind::PlacePdf, labelPdf());
        QCOMPARE(prepared.failure, Failure::Unavailable);
        QCOMPARE(prepared.message,
                 QStringLiteral("The document could not be prepared: its worker program %1 is gone "
                                "(Tolvane was updated or removed): restart Tolvane to use the new version")
                     .arg(options.program));
    }

    // Workers that answered are collected, none left behind even as a zombie, and as many wait
    // as asked for; each answer tells its worker's peak memory.
    void answeredWorkersCollected() {
        WorkerPool pool({});
        for (int i = 0; i < 4; ++i) {
            const PreparedDocument prepared = prepare(pool, WorkerJob::Kind::PlacePdf, labelPdf());
            QVERIFY2(prepared.ok(), qPrintable(prepared.message));
            QVERIFY(prepared.workerPeakKb > 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(workerProcesses(true).size(), 2, 20000);
        QCOMPARE(workerProcesses().size(), 2);
    }

    // A slow document holds up only itself.
    void sideBySide() {
        WorkerPool pool({});
        const QByteArray bomb = hostile::inflatingContentPdf(qint64(4) << 30);
        auto slow = std::async(std::launch::async,
                               [&pool, &bomb] { return prepare(pool, WorkerJob::Kind::PlacePdf, bomb); });
        QTRY_VERIFY_WITH_TIMEOUT(busyWorkers() >= 1, 20000);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 3; ++i) {
            const PreparedDocument quick = prepare(pool, WorkerJob::Kind::PlacePdf, labelPdf());
            QVERIFY2(quick.ok(), qPrintable(quick.message));
        }
        const qint64 quickMs = clock.elapsed();
        QCOMPARE(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        qInfo("three label PDFs in %lld ms beside a slow document", quickMs);
        slow.get();
    }

    // What the sandbox refuses, tried in a child that enters it.
    void sandboxRefuses() {
        const WorkerPool pool({}); // makes this process one whose memory its workers cannot read
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            QString error;
            if (!documentworker::enterSandbox(&error)) {
                ::_exit(100);
            }
            // The exit status names the first check that failed (1-based), 0 when none did.
            QList<bool> refused;
            const int inet = ::socket(AF_INET, SOCK_STREAM, 0);
            refused << (inet < 0 && errno == EPERM);
            const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            refused << (unixSocket < 0 && errno == EPERM);
            const QByteArray path = QDir::tempPath().toLocal8Bit() + "/tolvane-sandbox-probe";
            const int written = ::open(path.constData(), O_WRONLY | O_CREAT, 0600);
            refused << (written < 0 && errno == EACCES);
            refused << (::open("/proc/self/status", O_RDONLY) >= 0); // reading stays possible
            char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
            ::execv("/bin/true", arguments);
            refused << (errno == EPERM);
            refused << (::kill(::getppid(), 0) < 0 && errno == EPERM);
            refused << (::syscall(SYS_tgkill, ::getppid(), ::getppid(), 0) < 0 && errno == EPERM);
            refused << (::mkdir(path.constData(), 0700) < 0 && errno == EPERM);
            const QByteArray parentMemory = "/proc/" + QByteArray::number(::getppid()) + "/mem";
            refused << (::open(parentMemory.constData(), O_RDONLY) < 0);
            ::_exit(int(refused.indexOf(false) + 1));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(TestDocumentWorker)
#include "tst_document_worker.moc"
