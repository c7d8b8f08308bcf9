#pragma once

// Test doubles for the printing channel client: a fake printing channel answering from a script,
// a fake host, and a capture of standard output (where the client writes its console lines).

#include "runtime/app_host.h"
#include "runtime/logging.h"
#include "runtime/method_channel.h"
#include "tst_printer_image_server.h"

#include <QCborArray>
#include <QCborMap>
#include <QFile>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace testing {

/// The native side of "com.vavoviza.printing", answering each method as the test scripts it.
/// Methods without a script answer not-implemented, like the real dispatcher's unknown names.
class FakePrintingChannel {
public:
    using Script = std::function<runtime::MethodAnswer(const runtime::MethodCall&)>;

    FakePrintingChannel() {
        runtime::MethodChannel(&messenger, QStringLiteral("com.vavoviza.printing"))
            .setMethodCallHandler([this](const runtime::MethodCall& call,
                                         const runtime::MethodResult& result) {
                calls.append(call);
                const auto it = scripts.constFind(call.method);
                result.answer(it == scripts.cend() ? runtime::MethodAnswer::notImplemented() : (*it)(call));
            });
    }

    void answer(const QString& method, const runtime::MethodAnswer& answer) {
        scripts.insert(method, [answer](const runtime::MethodCall&) { return answer; });
    }
    void answer(const QString& method, Script script) { scripts.insert(method, std::move(script)); }
    void fail(const QString& method, const QString& code, const QString& message) {
        answer(method, runtime::MethodAnswer::error({code, message, {}}));
    }
    void removeHandler() { messenger.removeMessageHandler(QStringLiteral("com.vavoviza.printing")); }

    /// Answers "printDocument" like the native service does on success.
    void printSucceeds() {
        answer(QStringLiteral("printDocument"), [](const runtime::MethodCall& call) {
            QCborMap map;
            map.insert(QStringLiteral("status"), QStringLiteral("success"));
            map.insert(QStringLiteral("jobName"), call.arguments.toMap().value(QStringLiteral("jobName")));
            return runtime::MethodAnswer::success(map);
        });
    }

    runtime::BinaryMessenger messenger;
    QHash<QString, Script> scripts;
    QList<runtime::MethodCall> calls;
};

/// A host that gives App the fake channel's messenger and settings of the test's choice.
class FakeHost : public runtime::AppHost {
public:
    explicit FakeHost(runtime::BinaryMessenger* messenger)
        : m_messenger(messenger) {}
    ~FakeHost() override = default;
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    runtime::BinaryMessenger* messenger() override { return m_messenger; }
    [[nodiscard]] const runtime::Settings& settings() const override { return m_settings; }
    [[nodiscard]] const runtime::Connectivity& connectivity() const override { return m_connectivity; }
    QObject* scope() override { return &m_scope; }
    QQmlEngine* qmlEngine() override { return nullptr; }
    bool showRoot(const QUrl&) override { return false; }

    runtime::Settings m_settings;

private:
    runtime::BinaryMessenger* m_messenger;
    runtime::Connectivity m_connectivity{QString(), false};
    QObject m_scope;
};

/// Redirects file descriptor 1 into a temporary file while alive; text() gives what was written.
class StdoutCapture {
public:
    StdoutCapture() {
        runtime::installMessageHandler(); // in front of Qt Test's, which would keep the lines
        std::fflush(stdout);
        m_file.open();
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString text() {
        restore();
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace testing
