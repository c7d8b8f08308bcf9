#pragma once

// Test doubles for the routes: a fake host around a fake print service, and a capture of standard
// output (where the agent writes its console lines).

#include "fake_print_service.h"
#include "runtime/app_host.h"
#include "runtime/logging.h"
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

/// A host that gives App the fake print service and settings of the test's choice.
class FakeHost : public runtime::AppHost {
public:
    explicit FakeHost(printing::PrintService* service)
        : m_service(service) {}
    ~FakeHost() override = default;
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    printing::PrintService* printService() override { return m_service; }
    [[nodiscard]] const runtime::Settings& settings() const override { return m_settings; }
    [[nodiscard]] const runtime::Connectivity& connectivity() const override { return m_connectivity; }
    QObject* scope() override { return &m_scope; }
    QQmlEngine* qmlEngine() override { return nullptr; }
    bool showRoot(const QUrl&) override { return false; }

    runtime::Settings m_settings;

private:
    printing::PrintService* m_service;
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
