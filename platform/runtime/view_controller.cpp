/*
 * Hosts the QML view in a widget, starts the engine on that view's QML engine and shows the root
 * the engine asks for through a callback. Construction order matters: the view comes first, then
 * the engine, then the registry gets its pointers.
 */
#include "view_controller.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QVBoxLayout>

namespace runtime {

ViewController::ViewController(const Settings& settings, QWidget* parent)
    : QWidget(parent)
    , PluginRegistry(nullptr, nullptr, nullptr)
    , m_quickWidget(new QQuickWidget(this)) {
    m_quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_quickWidget);
    m_engine = std::make_unique<Engine>(settings, m_quickWidget->engine(),
                                        [this](const QUrl& url) { return showRoot(url); });
    // The registry base started with null pointers because the engine did not exist yet;
    // registrars made from here on get the real ones.
    attach(m_engine->messenger(), this, &m_engine->settings());
}

ViewController::~ViewController() {
    // The view is a child widget, deleted later by the QWidget base, so its QML engine is still
    // alive during the shutdown.
    m_engine->shutdown();
}

bool ViewController::run() {
    return m_engine->run();
}

bool ViewController::showRoot(const QUrl& url) {
    m_quickWidget->setSource(url);
    // Any status but Ready counts as failure, a source that is still loading included.
    if (m_quickWidget->status() != QQuickWidget::Ready) {
        for (const QQmlError& error : m_quickWidget->errors()) {
            qWarning().noquote() << error.toString();
        }
        return false;
    }
    // The root names the window; the widget itself has no title of its own.
    if (QQuickItem* root = m_quickWidget->rootObject(); root != nullptr) {
        const QVariant title = root->property("title");
        // A root without a title property gives an invalid variant and leaves the window's title
        // alone.
        if (title.isValid() && window() != nullptr) {
            window()->setWindowTitle(title.toString());
        }
    }
    return true;
}

} // namespace runtime
