#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QWindow;

namespace app {

/// Whether an item's window is on screen for a user: shown, and not minimised. For an item in a
/// QQuickWidget that is the widget's top-level window, not the offscreen one it renders into
/// (which Qt never marks visible). Follows the window as it is shown, hidden and minimised.
class WindowShown : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickItem* item() const { return m_item; }
    void setItem(QQuickItem* item);
    [[nodiscard]] bool shown() const { return m_shown; }

Q_SIGNALS:
    void itemChanged();
    void shownChanged();

private:
    void follow();
    void update();
    [[nodiscard]] QWindow* userWindow() const;

    QPointer<QQuickItem> m_item;
    QList<QMetaObject::Connection> m_connections;
    bool m_shown = false;
};

} // namespace app
