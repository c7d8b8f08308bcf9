#pragma once

#include "engine.h"
#include "plugin_registry.h"
#include "runtime_export.h"

#include <QWidget>

#include <memory>

class QQuickWidget;

namespace runtime {

/// The widget that shows App's QML, and the plug-in registry of the window it sits in.
/// Creating it creates the engine; run() then loads and runs App.
class RUNTIME_EXPORT ViewController : public QWidget, public PluginRegistry {
    Q_OBJECT
public:
    explicit ViewController(const Settings& settings, QWidget* parent = nullptr);
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    [[nodiscard]] Engine* engine() const { return m_engine.get(); }
    [[nodiscard]] QQuickWidget* quickWidget() const { return m_quickWidget; }

    /// Runs App's entry; false with the engine's errorString() when it cannot.
    bool run();

private:
    bool showRoot(const QUrl& url);

    QQuickWidget* m_quickWidget;
    std::unique_ptr<Engine> m_engine;
};

} // namespace runtime
