/*
 * Checks the handing over of byte arrays by reference: a HandedBuffer wraps the bytes, its value()
 * stands for them in a call, and take() turns that value back into bytes. The cases that store
 * buffers compare waiting() with its count at their start, so a buffer left behind shows up as a
 * difference. They cover both sides of the size limit, a call abandoned midway, values that are no
 * reference, and concurrent use.
 */
#include "runtime/channel_codec.h"
#include "runtime/handed_buffer.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using runtime::HandedBuffer;

class TestHandedBuffer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Small buffers travel in the call; large ones wait in the table, and the receiver gets the
    // very buffer the sender had (same storage, no copy), once.
    void takenOnce_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("inTable");
        QTest::newRow("empty") << qsizetype(0) << false;
        QTest::newRow("just below the table") << HandedBuffer::kMinimumBytes - 1 << false;
        QTest::newRow("at the table's size") << HandedBuffer::kMinimumBytes << true;
        QTest::newRow("20 MB") << qsizetype(20 * 1024 * 1024) << true;
    }
    void takenOnce() {
        QFETCH(qsizetype, size);
        QFETCH(bool, inTable);
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; i += 4096) {
            bytes[i] = char(i / 4096);
        }
        // The copy shares its storage with bytes and keeps it alive, so the address noted next
        // cannot be reused by another allocation and the later pointer comparison means something.
        const QByteArray expected = bytes;
        const char* storage = bytes.constData();
        const qsizetype before = HandedBuffer::waiting();
        {
            HandedBuffer handed(std::move(bytes));
            QCOMPARE(HandedBuffer::waiting(), before + (inTable ? 1 : 0));
            // Through the channel's codec, as a call carries it.
            const QCborValue carried = runtime::decodeValue(runtime::encodeValue(handed.value()));
            QCOMPARE(carried.isByteArray(), !inTable);
            const std::optional<QByteArray> taken = HandedBuffer::take(carried);
            QVERIFY(taken.has_value());
            QCOMPARE(*taken, expected);
            if (inTable) {
                QCOMPARE(taken->constData(), storage);
                QVERIFY(!HandedBuffer::take(carried).has_value());
            }
            // The handle is still alive here, so it is take() that has to empty the table; the
            // check after the scope shows that the destructor then changes nothing.
            QCOMPARE(HandedBuffer::waiting(), before);
        }
        QCOMPARE(HandedBuffer::waiting(), before);
    }

    // A call dropped before the receiver took its buffer: the sender's HandedBuffer lets it go, and
    // the stale reference names nothing afterwards. A moved-from HandedBuffer releases nothing twice.
    void droppedCallReleases() {
        const qsizetype before = HandedBuffer::waiting();
        QCborValue reference;
        {
            HandedBuffer first(QByteArray(HandedBuffer::kMinimumBytes, 'x'));
            reference = first.value();
            HandedBuffer moved(std::move(first));
            QCOMPARE(HandedBuffer::waiting(), before + 1);
            // The right-hand side is built first, so two buffers wait for a moment before the
            // assignment drops the one filled with 'x'; the count ends one above the start.
            moved = HandedBuffer(QByteArray(HandedBuffer::kMinimumBytes, 'y')); // releases the first
            QCOMPARE(HandedBuffer::waiting(), before + 1);
            QVERIFY(!HandedBuffer::take(reference).has_value());
        }
        QCOMPARE(HandedBuffer::waiting(), before);
    }

    void otherValuesNameNothing_data() {
        QTest::addColumn<QCborValue>("value");
        QTest::newRow("integer") << QCborValue(1);
        QTest::newRow("text") << QCborValue(QStringLiteral("AAAA"));
        QTest::newRow("null") << QCborValue(QCborValue::Null);
        QTest::newRow("other tag") << QCborValue(QCborTag(1), QCborValue(1));
        // Right tag, wrong content: the text "1" must not be read as the number 1.
        QTest::newRow("reference to text")
            << QCborValue(QCborTag(HandedBuffer::kReferenceTag), QCborValue(QStringLiteral("1")));
        QTest::newRow("reference to no buffer")
            << QCborValue(QCborTag(HandedBuffer::kReferenceTag), QCborValue(-1));
    }
    void otherValuesNameNothing() {
        QFETCH(QCborValue, value);
        QVERIFY(!HandedBuffer::take(value).has_value());
    }

    // Senders and receivers on several threads: each buffer reaches exactly one receiver, intact.
    void threads() {
        const qsizetype before = HandedBuffer::waiting();
        constexpr int kThreads = 4;
        constexpr int kBuffers = 50;
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &wrong] {
                for (int i = 0; i < kBuffers; ++i) {
                    // Thread 1 with i = 5 gives (50 + 5) % 26 = 3, so 'd'. For the same i, and so
                    // the same size, no two of the four threads share a letter, which makes a
                    // swapped buffer visible.
                    const char fill = char('a' + (t * kBuffers + i) % 26);
                    HandedBuffer handed(QByteArray(HandedBuffer::kMinimumBytes + i, fill));
                    const std::optional<QByteArray> taken = HandedBuffer::take(handed.value());
                    // The second take() must come last: it runs once the first has succeeded and
                    // its bytes are checked, and has to find nothing.
                    if (!taken || taken->size() != HandedBuffer::kMinimumBytes + i ||
                        taken->count(fill) != taken->size() || HandedBuffer::take(handed.value())) {
                        // Counted instead of asserted, because a failing QTest macro would merely
                        // return from this lambda.
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(HandedBuffer::waiting(), before);
    }
};

QTEST_GUILESS_MAIN(TestHandedBuffer)
#include "tst_handed_buffer.moc"
