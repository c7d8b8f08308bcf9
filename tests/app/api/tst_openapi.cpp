// docs/openapi.yaml against the router: the same operations, and a document a maintained
// validator accepts (node with @apidevtools/swagger-parser, installed by scripts/test).
#include "app/api/route_table.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Without its tool the test cannot run: skipped on a developer's machine, a failure under CI
// (CI=true), where scripts/test installs the tool and its absence is a broken set-up.
#define SKIP_OR_FAIL_UNDER_CI(why)                                                                           \
    do {                                                                                                     \
        if (qEnvironmentVariable("CI") == QLatin1String("true")) {                                           \
            QFAIL(why);                                                                                      \
        }                                                                                                    \
        QSKIP(why);                                                                                          \
    } while (false)

namespace {

const QString kDocument = QStringLiteral(TOLVANE_SOURCE_DIR "/docs/openapi.yaml");
const QString kTooling = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/app/api/openapi");

/// "METHOD /path" of every operation under the document's top-level "paths:" (two-space
/// indentation: a path at two spaces, its operations at four).
QSet<QString> documentOperations() {
    QFile file(kDocument);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    static const QRegularExpression pathLine(QStringLiteral(R"(^  (/\S*):\s*$)"));
    static const QRegularExpression methodLine(
        QStringLiteral(R"(^    (get|put|post|delete|options|head|patch|trace):\s*$)"));
    QSet<QString> operations;
    bool inPaths = false;
    QString path;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.front().isSpace()) {
            inPaths = line.startsWith(QLatin1String("paths:"));
            continue;
        }
        if (!inPaths) {
            continue;
        }
        if (const auto match = pathLine.match(line); match.hasMatch()) {
            path = match.captured(1);
        } else if (const auto method = methodLine.match(line); method.hasMatch() && !path.isEmpty()) {
            operations.insert(method.captured(1).toUpper() + QLatin1Char(' ') + path);
        }
    }
    return operations;
}

/// The router's operations; HEAD is left out, as every GET route answers it too.
QSet<QString> routerOperations() {
    QSet<QString> operations;
    const http::Router router = app::routeTable(nullptr, nullptr);
    for (const http::Router::Entry& entry : router.entries()) {
        if (entry.method != "HEAD") {
            operations.insert(QString::fromLatin1(entry.method) + QLatin1Char(' ') + entry.path);
        }
    }
    return operations;
}

/// An operation as the router names it: a whole path segment "{name}" of the document is the
/// router's "*" (one segment, any text). Nothing else is rewritten, so a segment such as
/// "{id}.json" or a literal "*" in the document still fails the comparison.
QSet<QString> inRouterForm(const QSet<QString>& documented) {
    static const QRegularExpression parameter(QStringLiteral(R"((?<=/)\{[A-Za-z_][A-Za-z0-9_]*\}(?=/|$))"));
    QSet<QString> operations;
    for (QString operation : documented) {
        operations.insert(operation.replace(parameter, QStringLiteral("*")));
    }
    return operations;
}

QStringList sorted(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

class TestOpenApi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void routesMatchDocument() {
        const QSet<QString> documented = documentOperations();
        QVERIFY2(!documented.isEmpty(), qPrintable(kDocument + QStringLiteral(" lists no operation")));
        for (const QString& operation : documented) {
            QVERIFY2(!operation.contains(QLatin1Char('*')), qPrintable(operation)); // the router's spelling, not the document's
        }
        const QSet<QString> routed = inRouterForm(documented);
        QCOMPARE(sorted(routed), sorted(routerOperations()));
        // Every HEAD route comes with a GET of the same path (the document lists GET only).
        const http::Router router = app::routeTable(nullptr, nullptr);
        for (const http::Router::Entry& entry : router.entries()) {
            if (entry.method == "HEAD") {
                QVERIFY2(routed.contains(QStringLiteral("GET ") + entry.path), qPrintable(entry.path));
            }
        }
    }

    void documentIsValid() {
        if (!QFile::exists(kTooling +
                           QStringLiteral("/node_modules/@apidevtools/swagger-parser/package.json"))) {
            SKIP_OR_FAIL_UNDER_CI("the validator is not installed: run npm ci in tests/app/api/openapi");
        }
        QProcess node;
        node.setWorkingDirectory(kTooling);
        node.start(QStringLiteral("node"), {QStringLiteral("check.mjs"), kDocument});
        if (!node.waitForStarted(10000)) {
            SKIP_OR_FAIL_UNDER_CI("node is not installed");
        }
        QVERIFY(node.waitForFinished(60000));
        QVERIFY2(node.exitCode() == 0, node.readAllStandardError().constData());
        // The validator's reading of the paths is the line reading the route test relies on.
        QSet<QString> parsed;
        for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty()) {
                parsed.insert(QString::fromUtf8(line));
            }
        }
        QCOMPARE(sorted(parsed), sorted(documentOperations()));
    }
};

QTEST_GUILESS_MAIN(TestOpenApi)
#include "tst_openapi.moc"
