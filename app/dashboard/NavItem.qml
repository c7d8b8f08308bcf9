pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// One sidebar row: icon and label, drawn selected (accent, bold, pale ground, left bar) or not.
AbstractButton {
    id: item

    required property int index
    required property string label
    required property string glyph
    property bool selected: false

    readonly property color tint: selected ? Design.primary : "#64748B"

    implicitHeight: 52 * Design.h
    leftPadding: 24 * Design.w
    rightPadding: 16 * Design.w
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.name: label

    background: Rectangle {
        color: item.selected ? "#EEF2FF" : (item.hovered ? "#F8FAFC" : "transparent")
        border.width: item.visualFocus ? 1 : 0
        border.color: Design.primary

        Rectangle {
            visible: item.selected
            width: 4 * Design.w
            height: parent.height
            color: Design.primary
        }
    }

    contentItem: RowLayout {
        spacing: 14 * Design.w

        Icon {
            glyph: item.glyph
            size: 22
            color: item.tint
        }
        Label {
            Layout.fillWidth: true
            text: item.label
            color: item.tint
            font.pixelSize: 15 * Design.f + Design.lift
            font.weight: item.selected ? Font.Bold : Font.Medium
            elide: Text.ElideRight
        }
    }
}
