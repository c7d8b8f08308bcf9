/*
 * Puts an icon with a two-entry menu in the system tray and supplies the program's icon. The
 * constructor decides once whether a tray exists: without one it prints a notice, and both m_menu
 * and m_tray stay null. Otherwise the menu entry and a click on the icon both lead to
 * showAndRaise(), while the other entry ends the application's event loop.
 */
#include "tray_icon.h"

#include "window_raise.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

namespace host {

namespace {

// The packaged artwork (a printer on an indigo tile), drawn on a 64 by 64 grid.
QPixmap paintedIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 64-unit drawing onto the pixmap: at size 16 the factor is 0.25, so the corner
    // radius of 14 becomes 3.5 pixels.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x4F, 0x46, 0xE5));
    painter.drawRoundedRect(QRectF(0, 0, 64, 64), 14, 14);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(18, 12, 28, 14), 2, 2);
    painter.setBrush(QColor(0xEE, 0xF2, 0xFF));
    painter.drawRoundedRect(QRectF(10, 24, 44, 22), 4, 4);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(18, 38, 28, 16), 2, 2);
    painter.setBrush(QColor(0x4F, 0x46, 0xE5));
    painter.drawEllipse(QPointF(46, 31), 2.5, 2.5);
    return pixmap;
}

} // namespace

TrayIcon::TrayIcon(QWidget* window, QObject* parent)
    : QObject(parent)
    , m_window(window) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("No system tray is available: closing the window keeps the agent running; "
                   "start Tolvane again to open the dashboard.\n",
                   stdout);
        std::fflush(stdout);
    } else {
        m_menu = std::make_unique<QMenu>();
        QAction* open = m_menu->addAction(QStringLiteral("Open Dashboard"));
        // m_window is a QPointer, so a destroyed window arrives as null, which showAndRaise()
        // ignores.
        connect(open, &QAction::triggered, this, [this] { showAndRaise(m_window); });
        QAction* quit = m_menu->addAction(QStringLiteral("Quit"));
        connect(quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });

        m_tray = new QSystemTrayIcon(applicationIcon(), this);
        m_tray->setToolTip(QStringLiteral("Tolvane"));
        // The tray icon does not take ownership of the menu; m_menu has to keep it alive.
        m_tray->setContextMenu(m_menu.get());
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                showAndRaise(m_window);
            }
        });
        m_tray->show();
    }
}

// The icon goes before its menu: it must not point at a deleted menu while it is torn down.
TrayIcon::~TrayIcon() {
    delete m_tray;
    m_tray = nullptr;
}

QIcon TrayIcon::applicationIcon() {
    if (QImageReader::supportedImageFormats().contains("svg")) {
        QIcon icon(QStringLiteral(":/tolvane/tolvane.svg"));
        // A listed format does not prove that this resource renders, so one trial pixmap decides
        // between it and the painted fallback.
        if (!icon.pixmap(64, 64).isNull()) {
            return icon;
        }
    }
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(paintedIcon(size));
    }
    return icon;
}

} // namespace host
