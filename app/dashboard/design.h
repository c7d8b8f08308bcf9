#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace app {

/// The dashboard's design canvas and palette. Every size in the screens is written in design
/// units for a 1440 × 900 window and multiplied by one of the factors here, which follow the
/// window size that the root writes into `windowWidth` / `windowHeight`:
/// widths by W / 1440, heights by max(H, 700) / 900, radii by the smaller of the two.
/// Texts and icons are `size * f + lift`: the design's sizes at 1440 wide and above, and in a
/// narrower window they shrink less than the widths, so that none falls below kTextFloor pixels.
/// Hairlines are not scaled. One instance per QML engine.
class Design : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY factorsChanged)
    Q_PROPERTY(qreal windowHeight READ windowHeight WRITE setWindowHeight NOTIFY factorsChanged)
    Q_PROPERTY(qreal w READ w NOTIFY factorsChanged)
    Q_PROPERTY(qreal h READ h NOTIFY factorsChanged)
    Q_PROPERTY(qreal r READ r NOTIFY factorsChanged)
    Q_PROPERTY(qreal f READ f NOTIFY factorsChanged)
    Q_PROPERTY(qreal lift READ lift NOTIFY factorsChanged)
    Q_PROPERTY(QColor primary MEMBER m_primary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER m_secondary CONSTANT)
    Q_PROPERTY(QColor surface MEMBER m_surface CONSTANT)
    Q_PROPERTY(QString fontFamily MEMBER m_fontFamily CONSTANT)
    Q_PROPERTY(QString iconFamily MEMBER m_iconFamily CONSTANT)

public:
    static constexpr qreal kCanvasWidth = 1440;
    static constexpr qreal kCanvasHeight = 900;
    static constexpr qreal kMinimumHeight = 700;
    /// The smallest text of the design, in units and, in any window, in pixels.
    static constexpr qreal kTextFloor = 11;

    explicit Design(QObject* parent = nullptr);

    [[nodiscard]] qreal windowWidth() const { return m_windowWidth; }
    [[nodiscard]] qreal windowHeight() const { return m_windowHeight; }
    void setWindowWidth(qreal width);
    void setWindowHeight(qreal height);

    /// Factor for widths, horizontal gaps.
    [[nodiscard]] qreal w() const;
    /// Factor for heights and vertical gaps; never below the one of a 700-high window.
    [[nodiscard]] qreal h() const;
    /// Factor for corner radii and shadow blur: the smaller of w() and h().
    [[nodiscard]] qreal r() const;
    /// Factor for font and icon sizes: the same as w().
    [[nodiscard]] qreal f() const;
    /// Added to every scaled font and icon size: kTextFloor × (1 − f) in a window narrower than the
    /// canvas, 0 otherwise. A text of s ≥ kTextFloor units is then s·f + lift ≥ kTextFloor pixels.
    [[nodiscard]] qreal lift() const;

Q_SIGNALS:
    void factorsChanged();

private:
    qreal m_windowWidth = kCanvasWidth;
    qreal m_windowHeight = kCanvasHeight;
    QColor m_primary{0x4F, 0x46, 0xE5};
    QColor m_secondary{0x0E, 0xA5, 0xE9};
    QColor m_surface{Qt::white};
    QString m_fontFamily = QStringLiteral("Inter");
    QString m_iconFamily = QStringLiteral("Material Icons");
};

} // namespace app
