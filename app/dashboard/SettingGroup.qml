pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// A titled group of settings: heading, description, and a card that holds the content.
ColumnLayout {
    id: group

    required property string heading
    required property string description
    default property alias content: holder.data

    spacing: 0

    Label {
        text: group.heading
        color: "#0F172A"
        font.pixelSize: 18 * Design.f + Design.lift
        font.weight: Font.Bold
    }
    Label {
        Layout.topMargin: 4 * Design.h
        Layout.fillWidth: true
        text: group.description
        color: "#64748B"
        font.pixelSize: 14 * Design.f + Design.lift
        wrapMode: Text.Wrap
    }
    Card {
        Layout.topMargin: 16 * Design.h
        Layout.fillWidth: true
        Layout.preferredHeight: holder.childrenRect.height + 2 * 24 * Design.h
        shadowOpacity: 0.6

        Item {
            id: holder
            anchors { fill: parent; leftMargin: 24 * Design.w; rightMargin: 24 * Design.w; topMargin: 24 * Design.h; bottomMargin: 24 * Design.h }
        }
    }
}
