// The JSON envelope writer: exact bytes, content type and headers; channel values as JSON.
#include "app/api/envelope.h"

#include <QCborArray>
#include <QCborMap>
#include <QTest>

#include <limits>
#include <stdexcept>

using app::Json;

// Pins the bytes and headers that app::jsonResponse produces, and the JSON that app::cborToJson
// makes from channel values. The table-driven slots take their rows from the matching _data slot,
// which Qt Test runs first. Each writer row is parsed into a Json value and written out again, so
// parsing must keep key order and number kind for the comparison to hold. Separate slots cover an
// explicit status, reals that JSON cannot express, and the CBOR conversion.
class TestEnvelope : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writer_data() {
        QTest::addColumn<QByteArray>("built"); // JSON text the data is parsed from (ordered), or a named case
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("status object keeps key order")
            << QByteArray(R"({"status":"active","product":"Vornik SaaS Engine","version":"1.0.0"})")
            << QByteArray(R"({"status":"active","product":"Vornik SaaS Engine","version":"1.0.0"})") << QByteArray("application/json");
        // The input spells the letter as an ASCII escape, while the output must hold its two raw
        // UTF-8 bytes. Those bytes are what bring the charset into the content type; an all-ASCII
        // body gets plain application/json.
        QTest::newRow("non-ASCII written as UTF-8, charset added")
            << QByteArray(R"({"status":"success","printers":[{"name":"B\u00fcro"}]})")
            << QByteArray("{\"status\":\"success\",\"printers\":[{\"name\":\"B\xc3\xbcro\"}]}")
            << QByteArray("application/json; charset=utf-8");
        QTest::newRow("control characters, quote, backslash escaped; slash not")
            << QByteArray("{\"status\":\"error\",\"message\":\"a\\u001fb\\\"c\\\\d/e\\nf\"}")
            << QByteArray("{\"status\":\"error\",\"message\":\"a\\u001fb\\\"c\\\\d/e\\nf\"}") << QByteArray("application/json");
        // The same number written as a real and as an integer must stay distinguishable to the
        // client.
        QTest::newRow("integral real keeps .0") << QByteArray(R"({"w":210.0,"n":210})") << QByteArray(R"({"w":210.0,"n":210})")
                                                << QByteArray("application/json");
        QTest::newRow("shortest round-trip real") << QByteArray(R"({"w":215.89999999999998})")
                                                  << QByteArray(R"({"w":215.89999999999998})") << QByteArray("application/json");
        // Exponents come out with a sign and at least two digits: 1e21 becomes 1e+21 and 1e-7
        // becomes 1e-07.
        QTest::newRow("large and small reals") << QByteArray(R"({"a":1e21,"b":1e-7,"c":101.6})")
                                               << QByteArray(R"({"a":1e+21,"b":1e-07,"c":101.6})") << QByteArray("application/json");
        // Neither b, a nor y, x is alphabetical, so a map that sorted its keys would fail here.
        // The space after the comma in the input is dropped.
        QTest::newRow("nested maps keep order; literals")
            << QByteArray(R"({"status":"success","z":{"b":1,"a":[true,false,null,{"y":"", "x":-3}]}})")
            << QByteArray(R"({"status":"success","z":{"b":1,"a":[true,false,null,{"y":"","x":-3}]}})") << QByteArray("application/json");
        QTest::newRow("emoji") << QByteArray(R"({"m":"\ud83d\udda8"})") << QByteArray("{\"m\":\"\xf0\x9f\x96\xa8\"}")
                               << QByteArray("application/json; charset=utf-8");
    }
    void writer() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        const http::Response response = app::jsonResponse(Json::parse(built.toStdString()));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, body);
        QCOMPARE(response.header("content-type"), std::optional<QByteArray>(contentType));
        QCOMPARE(response.header("X-Vornik-Engine"), std::optional<QByteArray>("v1.0.0"));
        // The length counts bytes, not characters: the emoji body is 12 bytes, four of them the
        // emoji.
        QCOMPARE(response.header("content-length"), std::optional<QByteArray>(QByteArray::number(body.size())));
    }

    void statusGiven() {
        QCOMPARE(
            app::jsonResponse(Json{{"status", "unauthorized"}, {"message", "Missing API Key"}}, 401).status,
            401);
    }

    void nonFiniteRealFails_data() {
        QTest::addColumn<double>("value");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity();
    }
    void nonFiniteRealFails() {
        QFETCH(double, value);
        // The value sits in an object inside an array, so a check of top-level members alone would
        // miss it.
        Json data{{"status", "success"}, {"nested", Json::array({Json{{"w", value}}})}};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, app::jsonResponse(data));
    }

    void cborToJson() {
        QCborMap printer;
        printer.insert(QStringLiteral("name"), QString::fromUtf8("Büro"));
        printer.insert(QStringLiteral("isDefault"), true);
        printer.insert(QStringLiteral("paperWidth"), 210.0);
        printer.insert(QStringLiteral("copies"), 2);
        // Bytes become standard base64: 01 02 ff gives AQL/, whose final slash would differ in the
        // URL-safe alphabet. The length is passed explicitly.
        printer.insert(QStringLiteral("bytes"), QByteArray("\x01\x02\xff", 3));
        printer.insert(QStringLiteral("type"), QCborValue(QCborValue::Null));
        printer.insert(QStringLiteral("sizes"), QCborArray{QStringLiteral("A4"), 1.5});
        // Compared as text, so member order and the .0 of 210.0 count too.
        QCOMPARE(QByteArray::fromStdString(app::cborToJson(printer).dump()),
                 QByteArray("{\"name\":\"B\xc3\xbcro\",\"isDefault\":true,\"paperWidth\":210.0,\"copies\":2,"
                            "\"bytes\":\"AQL/\",\"type\":null,\"sizes\":[\"A4\",1.5]}"));
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestEnvelope)
#include "tst_envelope.moc"
