#pragma once

#include "binary_messenger.h"
#include "runtime_export.h"
#include "settings.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

namespace runtime {

/// What a plug-in gets when it registers: the messenger to put its channel on, the main window
/// (null when headless) and the settings. Plug-in objects may parent themselves to the registrar.
class RUNTIME_EXPORT PluginRegistrar : public QObject {
    Q_OBJECT
public:
    PluginRegistrar(QString key, BinaryMessenger* messenger, QWidget* window, const Settings* settings,
                    QObject* parent = nullptr);

    [[nodiscard]] const QString& key() const { return m_key; }
    [[nodiscard]] BinaryMessenger* messenger() const { return m_messenger; }
    [[nodiscard]] QWidget* window() const { return m_window; }
    [[nodiscard]] const Settings& settings() const { return *m_settings; }

private:
    QString m_key;
    QPointer<BinaryMessenger> m_messenger;
    QPointer<QWidget> m_window;
    const Settings* m_settings;
};

/// Hands out one registrar per key and remembers the keys in the order they were asked for.
class RUNTIME_EXPORT PluginRegistry {
public:
    PluginRegistry(BinaryMessenger* messenger, QWidget* window, const Settings* settings);
    virtual ~PluginRegistry();
    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;

    PluginRegistrar* registrarForPlugin(const QString& key);
    /// Points later registrars at another messenger, window and settings.
    void attach(BinaryMessenger* messenger, QWidget* window, const Settings* settings);
    [[nodiscard]] QStringList registeredKeys() const;

private:
    BinaryMessenger* m_messenger;
    QWidget* m_window;
    const Settings* m_settings;
    std::vector<std::unique_ptr<PluginRegistrar>> m_registrars;
};

} // namespace runtime
