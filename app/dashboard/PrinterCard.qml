pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// One printer record: name, current paper size, and the default badge or, on hover, a
// "Set as Default" button. Reads AppProvider only to call it.
Card {
    id: card

    required property var printer
    required property bool isDefault
    readonly property bool isHovered: hover.hovered

    readonly property bool hasName: printer.name !== undefined && printer.name !== null
    readonly property string title: hasName ? String(printer.name) : "Unknown Printer"
    readonly property string paper: {
        const width = printer.paperWidth;
        const height = printer.paperHeight;
        if (typeof width !== "number" || typeof height !== "number" || !isFinite(width) || !isFinite(height))
            return "Paper: unknown";
        // Math.round rounds halves up, as the card promises.
        return "Paper: " + Math.round(width) + "mm x " + Math.round(height) + "mm";
    }

    function makeDefault() {
        if (!hasName)
            return;
        AppProvider.setDefaultPrinter(String(printer.name));
    }

    implicitHeight: 84 * Design.h
    borderWidth: isDefault ? 2 * Design.r : 1
    borderColor: isDefault ? Qt.rgba(Design.primary.r, Design.primary.g, Design.primary.b, 0.5)
                           : (isHovered ? "#CBD5E1" : "#E2E8F0")
    shadowColor: isDefault ? Design.primary : "#0F172A"
    shadowOpacity: isDefault ? 1.2 : (isHovered ? 1 : 0)

    Behavior on borderColor { ColorAnimation { duration: 200 } }
    Behavior on shadowOpacity { NumberAnimation { duration: 200 } }

    HoverHandler {
        id: hover
    }

    RowLayout {
        anchors { fill: parent; leftMargin: 20 * Design.w; rightMargin: 20 * Design.w }
        spacing: 16 * Design.w

        Rectangle {
            Layout.preferredWidth: 48 * Design.r
            Layout.preferredHeight: 48 * Design.r
            radius: 10 * Design.r
            color: card.isDefault ? Qt.rgba(Design.primary.r, Design.primary.g, Design.primary.b, 0.1) : "#F1F5F9"
            Icon {
                anchors.centerIn: parent
                glyph: "\ue8ad"
                size: 24
                color: card.isDefault ? Design.primary : "#64748B"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4 * Design.h
            Label {
                objectName: "printerName"
                Layout.fillWidth: true
                text: card.title
                color: "#0F172A"
                font.pixelSize: 16 * Design.f + Design.lift
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
            Label {
                objectName: "paperSize"
                Layout.fillWidth: true
                text: card.paper
                color: "#64748B"
                font.pixelSize: 13 * Design.f + Design.lift
                elide: Text.ElideRight
            }
        }

        Rectangle {
            objectName: "defaultBadge"
            visible: card.isDefault
            implicitWidth: badgeRow.implicitWidth + 2 * 12 * Design.w
            implicitHeight: badgeRow.implicitHeight + 2 * 6 * Design.h
            radius: height / 2
            color: "#EEF2FF"
            border.width: 1
            border.color: "#C7D2FE"
            RowLayout {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 6 * Design.w
                Icon {
                    glyph: "\ue86c"
                    size: 16
                    color: Design.primary
                }
                Label {
                    text: "DEFAULT"
                    color: Design.primary
                    font.pixelSize: 11 * Design.f + Design.lift
                    font.weight: Font.Black
                    font.letterSpacing: 0.8 * Design.f
                }
            }
        }

        Button {
            id: setDefault
            objectName: "setDefaultButton"
            visible: !card.isDefault
            flat: true
            focusPolicy: Qt.StrongFocus
            // Seen while hovered, and while it has keyboard focus so tabbing onto it shows it.
            opacity: card.isHovered || visualFocus ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            leftPadding: 14 * Design.w
            rightPadding: 14 * Design.w
            Accessible.name: "Set as Default"
            background: Rectangle {
                implicitHeight: 40 * Design.h
                radius: 8 * Design.r
                color: setDefault.down ? "#E2E8F0" : "#F1F5F9"
                border.width: setDefault.visualFocus ? 2 : 0
                border.color: Design.primary
            }
            contentItem: RowLayout {
                spacing: 6 * Design.w
                Icon {
                    glyph: "\ue83a"
                    size: 18
                    color: "#0F172A"
                }
                Label {
                    text: "Set as Default"
                    color: "#0F172A"
                    font.pixelSize: 13 * Design.f + Design.lift
                    font.weight: Font.DemiBold
                }
            }
            onClicked: card.makeDefault()
        }
    }
}
