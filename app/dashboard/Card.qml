pragma ComponentBehavior: Bound
import QtQuick
import Tolvane.App

// A white card with a rounded border and a soft shadow. The shadow is a few widening, fading
// outlines below the card; `shadowOpacity` 0 hides it.
Item {
    id: card

    default property alias content: body.data
    property real radius: 12 * Design.r
    property color color: Design.surface
    property color borderColor: "#E2E8F0"
    property real borderWidth: 1
    property color shadowColor: "#0F172A"
    property real shadowOpacity: 1
    property real shadowSpread: 10 * Design.r

    Repeater {
        model: 4
        delegate: Rectangle {
            required property int index
            readonly property real grow: card.shadowSpread * (index + 1) / 4
            x: -grow
            y: -grow + card.shadowSpread / 4
            width: card.width + 2 * grow
            height: card.height + 2 * grow
            radius: card.radius + grow
            color: "transparent"
            border.width: grow
            border.color: Qt.rgba(card.shadowColor.r, card.shadowColor.g, card.shadowColor.b,
                                  0.009 * (4 - index) * card.shadowOpacity)
            visible: card.shadowOpacity > 0
        }
    }

    Rectangle {
        id: body
        anchors.fill: parent
        radius: card.radius
        color: card.color
        border.width: card.borderWidth
        border.color: card.borderColor
    }
}
