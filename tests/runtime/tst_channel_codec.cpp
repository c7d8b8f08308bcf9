/*
 * Sends values, method answers and method calls through the channel's encoder and straight back,
 * and checks that nothing is lost that a receiver could tell apart: integer from real, null from
 * absent, the order of map keys. Plain values come from a table; answers and calls, which have
 * their own encode and decode pairs, are written out case by case. Bytes that cannot be decoded
 * must yield a defined result too. The tests share no state.
 */
#include "runtime/channel_codec.h"
#include "runtime/method_answer.h"

#include <QCborArray>
#include <QCborMap>
#include <QTest>

using runtime::decodeValue;
using runtime::encodeValue;

class TestChannelCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<QCborValue>("value");

        QCborMap nested;
        // "zeta" goes in before "alpha" on purpose: an encoder that sorted its keys would change
        // the order and be caught.
        nested.insert(QStringLiteral("zeta"), 1);
        nested.insert(QStringLiteral("alpha"), QCborArray{2, 2.0, QStringLiteral("Büro"), QCborValue(QCborValue::Null)});
        // The length is given because the data begins with a zero byte, where a plain C string
        // would end.
        nested.insert(QStringLiteral("bytes"), QByteArray("\x00\x01\xff", 3));
        QCborMap outer;
        outer.insert(QStringLiteral("inner"), nested);
        outer.insert(QStringLiteral("list"), QCborArray{nested, QCborArray{}});

        QTest::newRow("null") << QCborValue(QCborValue::Null);
        QTest::newRow("true") << QCborValue(true);
        QTest::newRow("false") << QCborValue(false);
        QTest::newRow("integer") << QCborValue(qint64{2});
        QTest::newRow("integral real") << QCborValue(2.0);
        QTest::newRow("int64 extremes") << QCborValue(QCborArray{std::numeric_limits<qint64>::min(),
                                                                 std::numeric_limits<qint64>::max()});
        QTest::newRow("real") << QCborValue(215.89999999999998);
        QTest::newRow("non-ASCII text") << QCborValue(QStringLiteral("Büro Drucker ✓ 日本"));
        QTest::newRow("empty text") << QCborValue(QString(""));
        QTest::newRow("empty bytes") << QCborValue(QByteArray());
        QTest::newRow("large bytes") << QCborValue(QByteArray(8 * 1024 * 1024, '\x5a'));
        QTest::newRow("empty map") << QCborValue(QCborMap());
        QTest::newRow("nested, order kept") << QCborValue(outer);
    }

    void roundTrip() {
        QFETCH(QCborValue, value);
        // The decoded value is compared by type, by content and by its encoded bytes.
        const QCborValue decoded = decodeValue(encodeValue(value));
        QCOMPARE(decoded.type(), value.type());
        QCOMPARE(decoded, value);
        // Same bytes again: the kinds and the key order survived, not just equality.
        QCOMPARE(encodeValue(decoded), encodeValue(value));
    }

    // 2 and 2.0 are the same number but different kinds, so the kinds are asked for directly.
    void integerAndRealStayApart() {
        const QCborArray decoded = decodeValue(encodeValue(QCborArray{2, 2.0})).toArray();
        QVERIFY(decoded.at(0).isInteger());
        QVERIFY(decoded.at(1).isDouble());
    }

    // A plain value reports failure as undefined, which differs from a decoded null. An answer
    // reports it as a channel error with a code, so its caller handles it like other errors.
    void malformedBytesDecodeToUndefined() {
        QVERIFY(decodeValue(QByteArray("\xff\xfe", 2)).isUndefined());
        QCOMPARE(runtime::decodeAnswer(QByteArray("junk")).channelError().code, QStringLiteral("CODEC_ERROR"));
    }

    void answersRoundTrip() {
        using runtime::MethodAnswer;
        const MethodAnswer ok = runtime::decodeAnswer(runtime::encodeAnswer(MethodAnswer::success(QCborArray{1})));
        QCOMPARE(ok.kind(), MethodAnswer::Kind::Success);
        QCOMPARE(ok.value(), QCborValue(QCborArray{1}));

        const MethodAnswer error = runtime::decodeAnswer(runtime::encodeAnswer(
            MethodAnswer::error({QStringLiteral("SHELL_ERROR"), QStringLiteral("Status: 1"), {}})));
        QCOMPARE(error.kind(), MethodAnswer::Kind::Error);
        QCOMPARE(error.channelError().code, QStringLiteral("SHELL_ERROR"));
        QCOMPARE(error.channelError().message, QStringLiteral("Status: 1"));
        QVERIFY(error.channelError().details.isNull());

        // A message that was never given must come back null, not as an empty string.
        const MethodAnswer noMessage = runtime::decodeAnswer(
            runtime::encodeAnswer(MethodAnswer::error({QStringLiteral("X"), QString(), {}})));
        QVERIFY(noMessage.channelError().message.isNull());

        QCOMPARE(runtime::decodeAnswer(runtime::encodeAnswer(MethodAnswer::notImplemented())).kind(),
                 MethodAnswer::Kind::NotImplemented);
    }

    // The `{}` is a default QCborValue, which is undefined and stands for no arguments. An
    // explicit null counts as an argument and must arrive as one.
    void callsKeepAbsentArgumentsApartFromNull() {
        const runtime::MethodCall absent = runtime::decodeMethodCall(runtime::encodeMethodCall({"printerlist", {}}));
        QVERIFY(!absent.hasArguments());
        const runtime::MethodCall null = runtime::decodeMethodCall(
            runtime::encodeMethodCall({"printerlist", QCborValue(QCborValue::Null)}));
        QVERIFY(null.hasArguments());
        QVERIFY(null.arguments.isNull());
    }
};

QTEST_GUILESS_MAIN(TestChannelCodec)
#include "tst_channel_codec.moc"
