// The print routes' body reader by itself: the fast reader and the general one it falls back to
// must read every body the same way, refuse what is not JSON in the agent's words, and never
// recurse as deep as a hostile body nests.

#include "app/api/routes/json_body.h"

#include <QTest>

#include <string>

using app::routes::BodyValue;
using app::routes::JsonBody;

namespace {

QByteArray nested(int levels, const QByteArray& inside = QByteArray()) {
    return QByteArray(levels, '[') + inside + QByteArray(levels, ']');
}

/// What a route reads from `key` as the routes read it ("copies" an integer, "width" a number,
/// "printer" a string, any other key its kind): "kind:value", or the error's text.
QString seen(const QByteArray& body, const char* key) {
    try {
        const JsonBody parsed = JsonBody::parse(body);
        app::routes::requireObject(parsed);
        const std::string_view name(key);
        if (name == "copies") {
            return QStringLiteral("integer:%1").arg(app::routes::integerMember(parsed, key, -1));
        }
        if (name == "width") {
            return QStringLiteral("real:%1").arg(app::routes::realMember(parsed, key, -1));
        }
        if (name == "printer") {
            return QStringLiteral("string:") +
                   app::routes::stringMember(parsed, key).value_or(QStringLiteral("(absent)"));
        }
        const BodyValue& value = parsed.member(key);
        return value.kind == BodyValue::Kind::Absent ? QStringLiteral("absent")
                                                     : QString::fromLatin1(value.typeName());
    } catch (const std::exception& error) {
        return QStringLiteral("error:") + QString::fromUtf8(error.what());
    }
}

} // namespace

class TestJsonBody : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string in place") << QByteArray(R"({"printer":"Office Laser"})") << "printer"
                                         << "string:Office Laser";
        QTest::newRow("string with escapes")
            << QByteArray("{\"printer\":\"B\\u00fcro \\\"A\\\"\"}") << "printer"
            << "string:Büro \"A\"";
        QTest::newRow("the last occurrence wins") << QByteArray(R"({"copies":1,"copies":3})") << "copies"
                                                  << "integer:3";
        QTest::newRow("absent: the fallback") << QByteArray(R"({"printer":"P"})") << "copies"
                                              << "integer:-1";
        QTest::newRow("null: the fallback") << QByteArray(R"({"copies":null})") << "copies"
                                            << "integer:-1";
        QTest::newRow("null member") << QByteArray(R"({"pages":null})") << "pages"
                                     << "null";
        QTest::newRow("absent member") << QByteArray(R"({"copies":1})") << "pages"
                                       << "absent";
        QTest::newRow("array member") << QByteArray(R"({"pages":[1,{"a":[]}]})") << "pages"
                                      << "array";
        QTest::newRow("real") << QByteArray(R"({"width":101.6})") << "width"
                              << "real:101.6";
        QTest::newRow("integer as a number") << QByteArray(R"({"width":100})") << "width"
                                             << "real:100";
        QTest::newRow("past int64") << QByteArray(R"({"copies":18446744073709551615})") << "copies"
                                    << "error:Invalid value for \"copies\": integer out of range";
        QTest::newRow("past int64 as a number") << QByteArray(R"({"width":18446744073709551615})") << "width"
                                                << "real:1.84467e+19";
        // Only the general reader takes integers past 64 bits: read as a real, then refused as one.
        QTest::newRow("past 64 bits")
            << QByteArray(R"({"copies":123456789012345678901234567890})") << "copies"
            << "error:Invalid value for \"copies\": expected an integer, got a real number";
        QTest::newRow("real for an integer")
            << QByteArray(R"({"copies":1.5})") << "copies"
            << "error:Invalid value for \"copies\": expected an integer, got a real number";
        QTest::newRow("string for a number")
            << QByteArray(R"({"copies":"2"})") << "copies"
            << "error:Invalid value for \"copies\": expected an integer, got a JSON string";
        QTest::newRow("number for a string")
            << QByteArray(R"({"printer":7})") << "printer"
            << "error:Invalid value for \"printer\": expected a string, got a JSON number";
        QTest::newRow("number beyond a double") << QByteArray(R"({"width":1e999})") << "width"
                                                << "error:The request body holds a number too large to read";
        QTest::newRow("other members are checked")
            << QByteArray(R"({"x":[1,2,],"copies":1})") << "copies"
            << "error:The request body is not valid JSON (at line 1, column 11)";
        QTest::newRow("where the error is")
            << QByteArray("{\n  \"copies\": tru\n}") << "copies"
            << "error:The request body is not valid JSON (at line 2, column 16)";
        QTest::newRow("trailing text") << QByteArray(R"({"copies":1} x)") << "copies"
                                       << "error:The request body is not valid JSON (at line 1, column 14)";
        QTest::newRow("empty") << QByteArray(" \n") << "copies"
                               << "error:The request body is empty: a JSON object was expected";
        QTest::newRow("not an object")
            << QByteArray("[1]") << "copies"
            << "error:Expected a JSON object as the request body, got a JSON array";
        // The body is the first level: 64 in all are read, one more is refused before any reader
        // recurses, in a member the routes read, one they drop, or the body itself.
        QTest::newRow("64 levels") << QByteArray(R"({"x":)" + nested(63) + R"(,"copies":2})") << "copies"
                                   << "integer:2";
        const QString tooDeep =
            QStringLiteral("error:The request body is nested too deeply (more than 64 levels)");
        QTest::newRow("65 levels, dropped member")
            << QByteArray(R"({"x":)" + nested(64) + "}") << "copies" << tooDeep;
        QTest::newRow("65 levels, read member")
            << QByteArray(R"({"pages":)" + nested(64) + "}") << "copies" << tooDeep;
        QTest::newRow("a million levels") << nested(1000000) << "copies" << tooDeep;
        QTest::newRow("a million open levels") << QByteArray(1000000, '[') << "copies" << tooDeep;
        QTest::newRow("objects 200,000 deep, never closed")
            << QByteArray(R"({"copies":2,"x":)" + QByteArray(R"({"a":)").repeated(200000)) << "copies"
            << tooDeep;
    }
    void read() {
        QFETCH(QByteArray, body);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(seen(body, key.toLatin1().constData()), expected);
    }

    // Texts point into the body: the body handed in may go, the parsed one keeps what it needs.
    void textOutlivesTheCallersBody() {
        std::string text;
        {
            QByteArray body(R"({"jobName":"Label 7","printer":"P"})");
            const JsonBody parsed = JsonBody::parse(body);
            body.fill('x');
            body.clear();
            text = std::string(parsed.member("jobName").text());
        }
        QCOMPARE(text, std::string("Label 7"));
    }
};

QTEST_GUILESS_MAIN(TestJsonBody)
#include "tst_json_body.moc"
