#pragma once

#include "app_host.h"
#include "runtime_export.h"

#include <QLibrary>

#include <functional>

namespace runtime {

/// Loads the App library at run time and runs its entry. Owns the messenger that both sides
/// share; the messenger outlives App's scope.
class RUNTIME_EXPORT Engine : public QObject, public AppHost {
    Q_OBJECT
public:
    using ShowRoot = std::function<bool(const QUrl&)>;

    /// `qmlEngine` and `showRoot` are null/empty when headless.
    Engine(Settings settings, QQmlEngine* qmlEngine, ShowRoot showRoot, QObject* parent = nullptr);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /// Where App is loaded from: $TOLVANE_APP_LIBRARY, else the library folder beside the program's.
    static QString appLibraryPath();

    /// Loads App and runs its entry once. False (with errorString()) when it cannot.
    bool run();
    /// Deletes App's scope (its server stops listening); safe to call twice.
    void shutdown();
    [[nodiscard]] QString errorString() const { return m_error; }

    BinaryMessenger* messenger() override { return &m_messenger; }
    [[nodiscard]] const Settings& settings() const override { return m_settings; }
    QObject* scope() override { return m_scope; }
    QQmlEngine* qmlEngine() override { return m_qmlEngine; }
    bool showRoot(const QUrl& url) override;

    /// The engine that runs without a window, when the host runs headless; null otherwise.
    static Engine* headless();
    static void setHeadless(Engine* engine);

private:
    Settings m_settings;
    QQmlEngine* m_qmlEngine;
    ShowRoot m_showRoot;
    BinaryMessenger m_messenger;
    QObject* m_scope = nullptr;
    QLibrary m_library;
    QString m_error;
};

} // namespace runtime
