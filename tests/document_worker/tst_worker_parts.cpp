// The document worker's parts that need no worker: the page lists checked before any work, the
// job and answer that cross to the worker, and the sealed memory the documents travel in.

#include "document_worker/shared_memory.h"
#include "document_worker/worker_job.h"
#include "printing/page_ranges.h"

#include <QCborMap>
#include <QCborValue>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>

using documentworker::Failure;
using documentworker::SharedMemory;
using documentworker::WorkerAnswer;
using documentworker::WorkerJob;

// Qt tests that call the page counter, the CBOR encoding of jobs and answers, and the shared
// memory class directly, with no worker started. Many refusal rows take one valid job, encode it,
// alter a single entry and expect decoding to give nothing, so a row tests one rule. The memory
// test runs as one sequence in which later steps reuse earlier descriptors. Declaring the optional
// as a metatype lets it be a test table column, where an empty one means the page list is refused.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// An undefined value, which is what QCborValue() makes, removes the key; any other value replaces
// it. The remaining entries stay as toCbor() wrote them.
QByteArray withChange(const WorkerJob& job, const QString& key, const QCborValue& value) {
    QCborMap map = QCborValue::fromCbor(job.toCbor()).toMap();
    if (value.isUndefined()) {
        map.remove(key);
    } else {
        map.insert(key, value);
    }
    return QCborValue(map).toCbor();
}

// The limits are a map inside the job's map. toMap() returns a copy, so the changed limits have to
// be inserted again or the job would keep its old ones.
QByteArray withLimit(const WorkerJob& job, const QString& key, qint64 value) {
    QCborMap map = QCborValue::fromCbor(job.toCbor()).toMap();
    QCborMap limits = map.value(QStringLiteral("limits")).toMap();
    limits.insert(key, value);
    map.insert(QStringLiteral("limits"), limits);
    return QCborValue(map).toCbor();
}

// The valid job that the refusal rows start from. jobRoundTrip() shows that it decodes unchanged,
// so a refused variant is refused for its changed entry.
WorkerJob placedJob() {
    WorkerJob job;
    job.kind = WorkerJob::Kind::PlacePdf;
    job.paperPoints = QSizeF(288, 432);
    job.ranges = QStringLiteral("1-3,5");
    job.title = QStringLiteral("Étiquette");
    job.limits.maxPages = 12;
    job.limits.cpuSeconds = 7;
    return job;
}

} // namespace

// QTest pairs a slot with the slot of the same name plus _data and runs it once per row. Names and
// types in QFETCH must match the columns added there.
class TestWorkerParts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pagesInRanges_data() {
        QTest::addColumn<QString>("ranges");
        QTest::addColumn<std::optional<qint64>>("pages"); // with stopAbove 10000
        const std::optional<qint64> none;
        // 1-3 gives three pages and 5 gives one, so four.
        QTest::newRow("list and range") << "1-3,5" << std::optional<qint64>(4);
        QTest::newRow("spaces around numbers") << " 2 - 4 , 7" << std::optional<qint64>(4);
        QTest::newRow("one page twice counts twice") << "2,2" << std::optional<qint64>(2);
        QTest::newRow("descending") << "3-1" << none;
        QTest::newRow("open range") << "1-" << none;
        QTest::newRow("sign") << "+1" << none;
        QTest::newRow("negative") << "-1" << none;
        QTest::newRow("word") << "first" << none;
        QTest::newRow("empty item") << "1,,2" << none;
        // One more than the largest 32-bit int, 2147483647, which the next row accepts as the end
        // of a range.
        QTest::newRow("past int") << "2147483648" << none;
        // Counted without expanding: a huge range stops at the limit instead of looping or overflowing.
        QTest::newRow("huge range stops") << "1-2147483647" << std::optional<qint64>(10001);
        // The two ranges add up to 4294967294 pages, too many for a 32-bit int. The answer is
        // still 10001, one above the limit, which stands for any larger count.
        QTest::newRow("huge ranges twice") << "1-2147483647,1-2147483647" << std::optional<qint64>(10001);
        // Exactly at the limit the true count comes back, so 10000 and 10001 tell a caller "fits"
        // from "too many".
        QTest::newRow("at the limit") << "1-10000" << std::optional<qint64>(10000);
    }
    void pagesInRanges() {
        QFETCH(QString, ranges);
        QFETCH(std::optional<qint64>, pages);
        QCOMPARE(printing::pagesInRanges(ranges, 10000), pages);
    }

    void quotedInputIsShort() {
        QCOMPARE(printing::quotedInput(QString(200, u'x')), QString(200, u'x'));
        // The first 200 characters are kept and an ellipsis is added, 201 in all. Text of exactly
        // 200 gets no ellipsis.
        QCOMPARE(printing::quotedInput(QString(5000, u'x')), QString(200, u'x') + QChar(0x2026));
    }

    void jobRoundTrip() {
        const WorkerJob job = placedJob();
        const std::optional<WorkerJob> back = WorkerJob::fromCbor(job.toCbor());
        QVERIFY(back);
        QCOMPARE(int(back->kind), int(job.kind));
        QCOMPARE(back->paperPoints, job.paperPoints);
        QCOMPARE(back->ranges, job.ranges);
        QCOMPARE(back->title, job.title);
        QCOMPARE(back->limits.maxPages, 12);
        QCOMPARE(back->limits.cpuSeconds, 7);
        // placedJob() leaves these two limits at their defaults, and they must survive the trip as
        // well.
        QCOMPARE(back->limits.addressSpaceBytes, job.limits.addressSpaceBytes);
        QCOMPARE(back->limits.stackBytes, job.limits.stackBytes);

        WorkerJob whole; // all pages, the document's own page size
        const std::optional<WorkerJob> wholeBack = WorkerJob::fromCbor(whole.toCbor());
        QVERIFY(wholeBack);
        QVERIFY(!wholeBack->paperPoints);
        QVERIFY(!wholeBack->ranges);
    }

    // A worker ends on anything that is not a job it can do safely, limits included.
    void jobRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        const WorkerJob job = placedJob();
        // The length is given because the second byte is zero; without it the array would end
        // after the first byte.
        QTest::newRow("not CBOR") << QByteArray("\xff\x00garbage", 9);
        QTest::newRow("not a map") << QCborValue(42).toCbor();
        QTest::newRow("unknown kind") << withChange(job, QStringLiteral("kind"), QStringLiteral("runScript"));
        QTest::newRow("zero width") << withChange(job, QStringLiteral("paperWidth"), 0.0);
        QTest::newRow("width not a number")
            << withChange(job, QStringLiteral("paperWidth"), QStringLiteral("A4"));
        // Leaving out both sides means the document's own size, but a height alone is refused.
        QTest::newRow("height without width") << withChange(job, QStringLiteral("paperWidth"), QCborValue());
        QTest::newRow("ranges not text") << withChange(job, QStringLiteral("ranges"), 3);
        QTest::newRow("no limits") << withChange(job, QStringLiteral("limits"), QCborValue());
        QTest::newRow("no processor time") << withLimit(job, QStringLiteral("cpuSeconds"), 0);
        // A day has 86400 seconds, so this is one second over.
        QTest::newRow("a day of processor time") << withLimit(job, QStringLiteral("cpuSeconds"), 86401);
        QTest::newRow("no address space") << withLimit(job, QStringLiteral("addressSpaceBytes"), -1);
        // The cast comes before the shift because 1 << 40 does not fit an int. Cut down to 32 bits
        // the value would be 0, so it has to be checked at full width.
        QTest::newRow("pages past int") << withLimit(job, QStringLiteral("maxPages"), qint64(1) << 40);
        QTest::newRow("stack under 1 MiB") << withLimit(job, QStringLiteral("stackBytes"), 4096);
        WorkerJob image;
        image.kind = WorkerJob::Kind::DecodeImage; // an image needs the paper it goes on
        // A default job without paper decodes in jobRoundTrip(), so here it is the image kind that
        // makes the paper necessary.
        QTest::newRow("image without paper") << image.toCbor();
    }
    void jobRefused() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!WorkerJob::fromCbor(bytes));
    }

    void answer() {
        WorkerAnswer answer;
        answer.failure = Failure::TooComplex;
        answer.message = QStringLiteral("too deep");
        answer.pages = 3;
        answer.firstPageSize = QSizeF(595, 842);
        const std::optional<WorkerAnswer> back = WorkerAnswer::fromCbor(answer.toCbor());
        QVERIFY(back);
        QCOMPARE(int(back->failure), int(Failure::TooComplex));
        QCOMPARE(back->message, answer.message);
        QCOMPARE(back->pages, 3);
        QCOMPARE(back->firstPageSize, answer.firstPageSize);

        QCborMap unknown;
        // This number is unknown only while Unavailable is the highest failure; one added after it
        // must take its place here.
        unknown.insert(QStringLiteral("failure"), int(Failure::Unavailable) + 1);
        QVERIFY(!WorkerAnswer::fromCbor(QCborValue(unknown).toCbor()));
        QVERIFY(!WorkerAnswer::fromCbor(QByteArray("not cbor")));
        // Most of the sentence is fixed and the detail goes in brackets, while for Refused the
        // detail is the whole message.
        QCOMPARE(documentworker::failureMessage(Failure::TooLarge, QStringLiteral("20 MB")),
                 QStringLiteral("The document could not be prepared: it is too large (20 MB)"));
        QCOMPARE(documentworker::failureMessage(Failure::Refused, QStringLiteral("Not a PDF")),
                 QStringLiteral("Not a PDF"));
    }

    // Sealed memory cannot be changed by anyone once handed over, the creator included; a
    // descriptor that could still change is refused.
    void sealedMemory() {
        QString error;
        std::optional<SharedMemory> memory = SharedMemory::copyOf(QByteArrayView("document bytes"), &error);
        QVERIFY2(memory, qPrintable(error));
        QVERIFY(memory->isSealed());
        // Once sealed there is no writable pointer, and the bytes are read through view().
        QVERIFY(memory->data() == nullptr);
        QCOMPARE(memory->view(), QByteArrayView("document bytes"));
        QCOMPARE(::pwrite(memory->fd(), "X", 1, 0), ssize_t(-1));
        QCOMPARE(::ftruncate(memory->fd(), 1), -1);

        // The duplicate gives the adopted object a descriptor of its own, so memory keeps the one
        // it has.
        std::optional<SharedMemory> adopted = SharedMemory::adoptSealed(::dup(memory->fd()), &error);
        QVERIFY2(adopted, qPrintable(error));
        QCOMPARE(adopted->view(), QByteArrayView("document bytes"));

        // Moving hands the memory over: the old owner holds nothing.
        SharedMemory moved = std::move(*adopted);
        QVERIFY(!adopted->isValid()); // NOLINT(bugprone-use-after-move)
        QCOMPARE(moved.view(), QByteArrayView("document bytes"));

        std::optional<SharedMemory> open = SharedMemory::create(16, &error);
        QVERIFY2(open, qPrintable(error));
        std::memcpy(open->data(), "still writable", 14);
        // Refused because it is not sealed yet. Only the duplicate is given away, so open can
        // still be sealed below.
        QVERIFY(!SharedMemory::adoptSealed(::dup(open->fd()), &error));
        QVERIFY(open->seal());
        // Only 14 of the 16 bytes were written, so only those are compared.
        QCOMPARE(open->view().first(14), QByteArrayView("still writable"));

        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        ::close(pipeFds[1]);
        QVERIFY(!SharedMemory::adoptSealed(pipeFds[0], &error)); // closed by adoptSealed
        // F_GETFD fails on a closed descriptor, which shows that a refusal also uses up the
        // descriptor passed in. Nothing may open a file in between, since the number could be
        // reused.
        QCOMPARE(::fcntl(pipeFds[0], F_GETFD), -1);
    }
};

QTEST_GUILESS_MAIN(TestWorkerParts)
#include "tst_worker_parts.moc"
