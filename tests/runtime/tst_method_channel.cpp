/*
 * Exercises calls over a named channel from both ends: a test installs a handler, invokes methods
 * and blocks in QCoro::waitFor until the answer arrives. The cases settle which kind of answer
 * each outcome gives, that a call gets one answer, and, with a handler bound to an object on
 * another thread, where handler and caller run and in what order calls are served. Each test has
 * its own messenger, so no handler carries over to the next.
 */
#include "runtime/method_channel.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoroTask>
#include <QMutex>
#include <QTest>
#include <QThread>

using runtime::MethodAnswer;
using runtime::MethodCall;
using runtime::MethodChannel;
using runtime::MethodResult;

namespace {

// A context object on a thread of its own, like the print service's.
struct WorkerThread {
    // The context is created without a parent on the constructing thread, since a QObject with a
    // parent cannot be moved. Its deleteLater is tied to finished, so it is destroyed as the
    // thread ends and the pointer must not be used after stop().
    WorkerThread() {
        context->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
        thread.start();
    }
    ~WorkerThread() { stop(); }
    // May run twice, by hand and again from the destructor: quitting and waiting for a finished
    // thread returns at once.
    void stop() {
        thread.quit();
        thread.wait();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    QThread thread;
    QObject* context = new QObject;
};

} // namespace

class TestMethodChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFourAnswersAreToldApart() {
        runtime::BinaryMessenger messenger;
        const MethodChannel channel(&messenger, QStringLiteral("test.channel"));

        // No handler is set yet, which must be answered rather than left waiting.
        QCOMPARE(QCoro::waitFor(channel.invokeMethod(QStringLiteral("any"))).kind(), MethodAnswer::Kind::NoHandler);

        channel.setMethodCallHandler([](const MethodCall& call, const MethodResult& result) {
            if (call.method == QLatin1String("ok")) {
                result.success(call.arguments);
            } else if (call.method == QLatin1String("fail")) {
                result.error(QStringLiteral("BAD"), QStringLiteral("went wrong"));
            } else {
                result.notImplemented();
            }
        });

        QCborMap arguments;
        // A whole number held as a double: it has to come back as a double, not as the integer
        // 100.
        arguments.insert(QStringLiteral("width"), 100.0);
        arguments.insert(QStringLiteral("copies"), 2);
        const MethodAnswer ok = QCoro::waitFor(channel.invokeMethod(QStringLiteral("ok"), arguments));
        QCOMPARE(ok.kind(), MethodAnswer::Kind::Success);
        QCOMPARE(ok.value(), QCborValue(arguments));
        QVERIFY(ok.value().toMap().value(QStringLiteral("width")).isDouble());

        const MethodAnswer error = QCoro::waitFor(channel.invokeMethod(QStringLiteral("fail")));
        QCOMPARE(error.kind(), MethodAnswer::Kind::Error);
        QCOMPARE(error.channelError().message, QStringLiteral("went wrong"));

        // Method names are compared with case, so "Ok" misses "ok" and reaches the last branch.
        QCOMPARE(QCoro::waitFor(channel.invokeMethod(QStringLiteral("Ok"))).kind(), MethodAnswer::Kind::NotImplemented);
    }

    void exactlyOneAnswer() {
        runtime::BinaryMessenger messenger;
        const MethodChannel channel(&messenger, QStringLiteral("test.once"));
        channel.setMethodCallHandler([](const MethodCall& call, const MethodResult& result) {
            if (call.method == QLatin1String("twice")) {
                result.success(1);
                result.success(2); // dropped
            }
            // "never": the result is dropped unanswered
        });
        // Has to precede the call: QTest matches the warning as it is logged, and fails the test
        // if it never comes.
        QTest::ignoreMessage(QtWarningMsg, "A method call was answered twice; the later answer is dropped");
        QCOMPARE(QCoro::waitFor(channel.invokeMethod(QStringLiteral("twice"))).value(), QCborValue(1));

        const MethodAnswer never = QCoro::waitFor(channel.invokeMethod(QStringLiteral("never")));
        QCOMPARE(never.kind(), MethodAnswer::Kind::Error);
        QCOMPARE(never.channelError().code, QStringLiteral("UNANSWERED"));
    }

    void threadBoundHandlerAnswersOnCallersLoop() {
        runtime::BinaryMessenger messenger;
        WorkerThread worker;
        const MethodChannel channel(&messenger, QStringLiteral("test.thread"));
        QThread* handlerThread = nullptr;
        channel.setMethodCallHandler(
            [&handlerThread](const MethodCall& /*call*/, const MethodResult& result) {
                handlerThread = QThread::currentThread();
                result.success(true);
            },
            worker.context);

        QThread* resumedOn = nullptr;
        // A coroutine lambda reads its captures through the lambda object, so the object is kept
        // in a local that outlives the task.
        auto task = [&]() -> QCoro::Task<MethodAnswer> {
            MethodAnswer answer = co_await channel.invokeMethod(QStringLiteral("where"));
            resumedOn = QThread::currentThread();
            co_return answer;
        };
        QCOMPARE(QCoro::waitFor(task()).value(), QCborValue(true));
        QCOMPARE(handlerThread, &worker.thread);
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    void callsAreServedOneAtATimeInArrivalOrder() {
        runtime::BinaryMessenger messenger;
        WorkerThread worker;
        const MethodChannel channel(&messenger, QStringLiteral("test.serial"));
        QMutex mutex;
        QList<qint64> started;
        int running = 0;
        int maxRunning = 0;
        channel.setMethodCallHandler(
            [&](const MethodCall& call, const MethodResult& result) {
                {
                    QMutexLocker lock(&mutex);
                    started << call.arguments.toInteger();
                    maxRunning = std::max(maxRunning, ++running);
                }
                // Sleeping outside the lock leaves room for a second handler to enter; if calls
                // overlapped, running would reach 2 and maxRunning would keep it.
                QThread::msleep(5);
                {
                    QMutexLocker lock(&mutex);
                    --running;
                }
                result.success(call.arguments);
            },
            worker.context);

        constexpr int kCalls = 20;
        std::vector<QCoro::Task<MethodAnswer>> calls;
        for (int i = 0; i < kCalls; ++i) {
            // All twenty calls are made before the first is awaited, so they can pile up at the
            // handler.
            calls.push_back(channel.invokeMethod(QStringLiteral("n"), i));
        }
        for (int i = 0; i < kCalls; ++i) {
            QCOMPARE(QCoro::waitFor(std::move(calls[i])).value(), QCborValue(i));
        }
        QList<qint64> expected;
        for (int i = 0; i < kCalls; ++i) {
            expected << i;
        }
        // Read without the mutex: each handler finishes with the shared data before it answers,
        // and all the answers are in.
        QCOMPARE(started, expected);
        QCOMPARE(maxRunning, 1);
    }

    void stoppedThreadStillAnswers() {
        runtime::BinaryMessenger messenger;
        auto worker = std::make_unique<WorkerThread>();
        const MethodChannel channel(&messenger, QStringLiteral("test.closed"));
        channel.setMethodCallHandler([](const MethodCall&, const MethodResult& result) { result.success(1); },
                                     worker->context);
        worker->stop(); // the context is gone: nothing can run the handler
        const MethodAnswer answer = QCoro::waitFor(channel.invokeMethod(QStringLiteral("late")));
        // Either outcome will do; what matters is that waitFor returns. The error is looked at
        // only if the kind is not NoHandler.
        QVERIFY(answer.kind() == MethodAnswer::Kind::NoHandler || answer.channelError().code == "CHANNEL_CLOSED");
    }
};

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "tst_method_channel.moc"
