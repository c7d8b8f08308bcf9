// Runs the dashboard's QML tests (qml/tst_*.qml) against one AppProvider whose printing channel
// is a fake print service, and whose server restarts are recorded instead of performed.

#include "fake_print_service.h"

#include "app/dashboard/app_provider.h"
#include "app/main.h"

#include <QCoroTimer>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <chrono>

/// What QML tests use to steer the server side: the restarts asked for and their outcome.
class FakeServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList restarts READ restarts NOTIFY restartsChanged)
public:
    using QObject::QObject;

    [[nodiscard]] QVariantList restarts() const { return m_restarts; }
    /// Whether the next restarts can bind their port.
    Q_INVOKABLE void setPortFree(bool free) { m_free = free; }
    Q_INVOKABLE void clear() {
        m_restarts.clear();
        Q_EMIT restartsChanged();
    }
    /// Where the state saves an applied port, and what that file holds now.
    [[nodiscard]] QString settingsFile() const {
        return m_settings.filePath(QStringLiteral("tolvane/tolvane.ini"));
    }
    Q_INVOKABLE QString settingsText() const {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QCoro::Task<app::ServerStart> restart(quint16 port) {
        m_restarts << port;
        Q_EMIT restartsChanged();
        // Nothing of this object is touched after the pause: the QML engine that owns it may be
        // destroyed meanwhile (a test file ends while its last restart still sleeps).
        const bool free = m_free;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (free) {
            co_return app::ServerStart{QStringLiteral("Vornik SaaS Engine running on port %1").arg(port), true};
        }
        co_return app::ServerStart{
            QStringLiteral("Error: Port %1 is already in use (The bound address is already in use).").arg(port), false};
    }

Q_SIGNALS:
    void restartsChanged();

private:
    QVariantList m_restarts;
    bool m_free = true;
    QTemporaryDir m_settings;
};

class Setup : public QObject {
    Q_OBJECT
public:
    Setup() {
        // Runs before the application object exists: the platform and the style are still open.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        app::registerQmlTypes();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Each test file gets its own engine, so its own fake side and state.
        auto* channel = new testing::FakePrintService(engine);
        auto* server = new FakeServer(engine);
        auto* provider = new app::AppProvider(channel, app::AppProvider::kInitialPort, engine);
        provider->setServerRestart([server](quint16 port) { return server->restart(port); });
        provider->setSettingsFile(server->settingsFile());
        app::AppProvider::provideTo(engine, provider);
        engine->rootContext()->setContextProperty(QStringLiteral("fakeChannel"), channel);
        engine->rootContext()->setContextProperty(QStringLiteral("fakeServer"), server);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(dashboard, Setup)

#include "tst_dashboard_qml.moc"
