/*
 * Keeps one registrar per plug-in key and gives the same one back when the key is asked for again.
 * A registrar copies the registry's messenger, window and settings pointers when it is made.
 */
#include "plugin_registry.h"

namespace runtime {

PluginRegistrar::PluginRegistrar(QString key, BinaryMessenger* messenger, QWidget* window,
                                 const Settings* settings, QObject* parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_messenger(messenger)
    , m_window(window)
    , m_settings(settings) {}

PluginRegistry::PluginRegistry(BinaryMessenger* messenger, QWidget* window, const Settings* settings)
    : m_messenger(messenger)
    , m_window(window)
    , m_settings(settings) {}

PluginRegistry::~PluginRegistry() = default;

void PluginRegistry::attach(BinaryMessenger* messenger, QWidget* window, const Settings* settings) {
    // Registrars already handed out keep their old pointers, so attach() has to run before the
    // first plug-in registers.
    m_messenger = messenger;
    m_window = window;
    m_settings = settings;
}

PluginRegistrar* PluginRegistry::registrarForPlugin(const QString& key) {
    for (const auto& registrar : m_registrars) {
        if (registrar->key() == key) {
            return registrar.get();
        }
    }
    // Held by unique_ptr, so the pointers handed out stay valid when the vector grows.
    m_registrars.push_back(std::make_unique<PluginRegistrar>(key, m_messenger, m_window, m_settings));
    return m_registrars.back().get();
}

QStringList PluginRegistry::registeredKeys() const {
    QStringList keys;
    for (const auto& registrar : m_registrars) {
        keys << registrar->key();
    }
    return keys;
}

} // namespace runtime
