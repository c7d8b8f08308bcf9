// Request decoding: query parameters as form data, headers without regard to case, the body in the
// charset of its content type, and the path and query of both target forms.
#include "http/request.h"

#include <QTest>

// Feeds literal targets, headers and bodies to http::Request and compares what its accessors
// return, with no server or socket involved. Each slot ending in _data fills a table, and Qt Test
// runs the slot of the same name without that suffix once per row. The running slot fetches its
// columns by name, so the string and type in addColumn must match the QFETCH. A fresh Request is
// built for each row, so rows share no state.
class TestRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queryValue_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("name");
        // Tells a missing name from one with an empty value: "absent" and "empty value" both carry
        // "" as the value, but only the second is present.
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("value");

        QTest::newRow("plus is a space") << QByteArray("/p?printer=Office+Jet") << "printer" << true << "Office Jet";
        QTest::newRow("percent escapes") << QByteArray("/p?url=http%3A%2F%2Fx%2Fa%20b.png") << "url" << true
                                         << "http://x/a b.png";
        QTest::newRow("escaped plus stays a plus") << QByteArray("/p?a=1%2B1") << "a" << true << "1+1";
        QTest::newRow("utf-8 escapes") << QByteArray("/p?printer=B%C3%BCro") << "printer" << true << QString::fromUtf8("Büro");
        // The query has to be split at "&" before escapes are decoded. Here "50%" ends at the
        // separator with no hex digits after the percent sign, so it stays as typed.
        QTest::newRow("stray percent kept") << QByteArray("/p?w=50%&h=%zz%4") << "w" << true << "50%";
        QTest::newRow("bad escape kept") << QByteArray("/p?w=50%&h=%zz%4") << "h" << true << "%zz%4";
        QTest::newRow("name without =") << QByteArray("/p?flag&x=1") << "flag" << true << "";
        QTest::newRow("empty value") << QByteArray("/p?x=") << "x" << true << "";
        QTest::newRow("last occurrence wins") << QByteArray("/p?copies=1&copies=3") << "copies" << true << "3";
        // Only the first "=" separates name from value: "u=a=b" gives the name "u" and the value
        // "a=b".
        QTest::newRow("value holding =") << QByteArray("/p?u=a=b") << "u" << true << "a=b";
        QTest::newRow("encoded name") << QByteArray("/p?paper%20size=A4") << "paper size" << true << "A4";
        QTest::newRow("absent") << QByteArray("/p?x=1") << "y" << false << "";
        QTest::newRow("no query") << QByteArray("/p") << "x" << false << "";
        QTest::newRow("empty parts skipped") << QByteArray("/p?&&x=2&") << "x" << true << "2";
        QTest::newRow("absolute-form target") << QByteArray("http://h:4545/p?x=%41") << "x" << true << "A";
        // The byte 0xFF cannot occur in UTF-8, so it decodes to one U+FFFD; the parameter still
        // counts as present.
        QTest::newRow("invalid utf-8 replaced") << QByteArray("/p?x=%FF") << "x" << true << QString(QChar(0xFFFD));
    }
    void queryValue() {
        QFETCH(QByteArray, target);
        QFETCH(QString, name);
        QFETCH(bool, present);
        QFETCH(QString, value);
        const http::Request request("GET", target, {}, {});
        const std::optional<QString> found = request.queryValue(name);
        QCOMPARE(found.has_value(), present);
        // An empty optional must not be dereferenced, so rows with present set to false never have
        // their value column compared.
        if (present) {
            QCOMPARE(*found, value);
        }
    }

    void pathAndQuery_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::newRow("origin form") << QByteArray("/status?x=1") << "/status" << "x=1";
        QTest::newRow("no query") << QByteArray("/status") << "/status" << "";
        QTest::newRow("escapes kept in path") << QByteArray("/a%20b") << "/a%20b" << "";
        QTest::newRow("absolute form") << QByteArray("http://127.0.0.1:4545/status?x=1") << "/status" << "x=1";
        // With no slash after the authority, the path becomes "/" instead of an empty string, and
        // the query still starts at the "?".
        QTest::newRow("absolute form, no path") << QByteArray("http://127.0.0.1:4545?x=1") << "/" << "x=1";
    }
    void pathAndQuery() {
        QFETCH(QByteArray, target);
        QFETCH(QString, path);
        QFETCH(QString, query);
        const http::Request request("GET", target, {}, {});
        QCOMPARE(request.path(), path);
        QCOMPARE(request.query(), query);
    }

    void headersIgnoreCaseAndJoinRepeats() {
        // Two spellings of one name give one value, joined in order of arrival with a bare comma:
        // "k1" then "k2" reads as "k1,k2".
        const http::Request request("GET", "/", {{"X-API-Key", "k1"}, {"accept", "a"}, {"x-api-key", "k2"}}, {});
        QCOMPARE(request.header("x-api-key"), std::optional<QByteArray>("k1,k2"));
        QCOMPARE(request.header("ACCEPT"), std::optional<QByteArray>("a"));
        QVERIFY(!request.header("origin"));
    }

    void bodyText_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QString bueroText = QString::fromUtf8("Büro");
        QTest::newRow("no content type: utf-8") << QByteArray() << QByteArray("B\xc3\xbcro") << bueroText;
        QTest::newRow("no charset: utf-8") << QByteArray("application/json") << QByteArray("B\xc3\xbcro") << bueroText;
        QTest::newRow("latin-1") << QByteArray("text/plain; charset=ISO-8859-1") << QByteArray("B\xfcro") << bueroText;
        QTest::newRow("quoted charset") << QByteArray("text/plain;charset=\"latin1\"") << QByteArray("B\xfcro") << bueroText;
        // The explicit length is needed because the literal holds NUL bytes: without it QByteArray
        // would stop at the first one and keep just "B". Four characters of two bytes each make 8.
        QTest::newRow("utf-16le") << QByteArray("text/plain; charset=utf-16le") << QByteArray("B\0\xfc\0r\0o\0", 8) << bueroText;
        // The byte 0x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so
        // this row fails if the two are treated as the same charset.
        QTest::newRow("windows-1252") << QByteArray("text/plain; charset=windows-1252") << QByteArray("\x80") << QString(QChar(0x20AC));
        QTest::newRow("unknown charset: utf-8") << QByteArray("text/plain; charset=x-nonesuch") << QByteArray("B\xc3\xbcro") << bueroText;
        QTest::newRow("other parameters first") << QByteArray("text/plain; format=flowed; charset=latin1") << QByteArray("B\xfcro") << bueroText;
    }
    void bodyText() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        http::Request::HeaderList headers;
        // An empty column stands for a request without the header, which is a different case from
        // a Content-Type with an empty value.
        if (!contentType.isEmpty()) {
            headers.append({"Content-Type", contentType});
        }
        QCOMPARE(http::Request("POST", "/", headers, body).bodyText(), text);
    }
};

QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
