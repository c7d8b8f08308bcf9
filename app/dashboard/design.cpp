#include "design.h"

#include <algorithm>

namespace app {

Design::Design(QObject* parent)
    : QObject(parent) {}

void Design::setWindowWidth(qreal width) {
    if (qFuzzyCompare(width, m_windowWidth)) {
        return;
    }
    m_windowWidth = width;
    Q_EMIT factorsChanged();
}

void Design::setWindowHeight(qreal height) {
    if (qFuzzyCompare(height, m_windowHeight)) {
        return;
    }
    m_windowHeight = height;
    Q_EMIT factorsChanged();
}

qreal Design::w() const {
    return m_windowWidth / kCanvasWidth;
}

qreal Design::h() const {
    return std::max(m_windowHeight, kMinimumHeight) / kCanvasHeight;
}

qreal Design::r() const {
    return std::min(w(), h());
}

qreal Design::f() const {
    return w();
}

qreal Design::lift() const {
    return std::max(0.0, kTextFloor * (1 - f()));
}

} // namespace app
