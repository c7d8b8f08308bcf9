pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tolvane.App

// The one screen: sidebar with the brand and three items, header with the tab's title and the
// refresh button, and the three tabs, all created once and kept alive while hidden.
Item {
    id: screen
    objectName: "dashboardScreen"

    property int selectedIndex: 0
    readonly property var titles: ["Dashboard Overview", "Connected Printers", "App Settings"]
    readonly property string title: titles[selectedIndex]
    property bool firstLoadDone: false

    // The first printer load runs once, after the screen's first frame.
    function loadAfterFirstFrame() {
        if (firstLoadDone)
            return;
        firstLoadDone = true;
        AppProvider.fetchPrinters();
    }

    // afterAnimating comes on this thread just before each frame is synchronised and drawn; the
    // load is queued behind that frame. (The drawing signals may come from the render thread.)
    Connections {
        target: screen.Window.window
        enabled: !screen.firstLoadDone
        function onAfterAnimating() {
            Qt.callLater(screen.loadAfterFirstFrame);
        }
    }

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: 260 * Design.w
        color: Design.surface

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Brand block
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 32 * Design.h
                Layout.leftMargin: 24 * Design.w
                Layout.rightMargin: 16 * Design.w
                Layout.bottomMargin: 32 * Design.h
                spacing: 6 * Design.h

                RowLayout {
                    spacing: 10 * Design.w
                    Icon {
                        glyph: "\ue8ad"
                        size: 30
                        color: Design.primary
                    }
                    Label {
                        text: "Tolvane"
                        color: "#0F172A"
                        font.pixelSize: 24 * Design.f + Design.lift
                        font.weight: Font.Black
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: "Silent printing for modern businesses."
                    color: "#94A3B8"
                    font.pixelSize: 12 * Design.f + Design.lift
                    wrapMode: Text.WordWrap
                }
            }

            Repeater {
                model: [
                    { label: "Dashboard", glyph: "\ue871" },
                    { label: "Printers", glyph: "\ue8ad" },
                    { label: "Settings", glyph: "\ue8b8" }
                ]
                delegate: NavItem {
                    required property var modelData
                    Layout.fillWidth: true
                    objectName: "navItem" + index
                    label: modelData.label
                    glyph: modelData.glyph
                    selected: screen.selectedIndex === index
                    onClicked: screen.selectedIndex = index
                }
            }

            Item {
                Layout.fillHeight: true
            }
        }
    }

    Rectangle {
        id: sidebarDivider
        objectName: "sidebarDivider"
        anchors { left: sidebar.right; top: parent.top; bottom: parent.bottom }
        width: 1
        color: "#E2E8F0"
    }

    Item {
        id: main
        anchors { left: sidebarDivider.right; right: parent.right; top: parent.top; bottom: parent.bottom }

        Rectangle {
            id: header
            objectName: "header"
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 80 * Design.h
            color: Design.surface

            Label {
                objectName: "headerTitle"
                anchors { left: parent.left; leftMargin: 32 * Design.w; verticalCenter: parent.verticalCenter }
                text: screen.title
                color: "#0F172A"
                font.pixelSize: 22 * Design.f + Design.lift
                font.weight: Font.Bold
            }

            ToolButton {
                objectName: "refreshButton"
                anchors { right: parent.right; rightMargin: 24 * Design.w; verticalCenter: parent.verticalCenter }
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Refresh"
                contentItem: Icon {
                    glyph: "\ue5d5"
                    size: 24
                    color: "#475569"
                }
                onClicked: AppProvider.fetchPrinters()
            }
        }

        Rectangle {
            id: headerDivider
            anchors { left: parent.left; right: parent.right; top: header.bottom }
            height: 1
            color: "#E2E8F0"
        }

        Rectangle {
            anchors { left: parent.left; right: parent.right; top: headerDivider.bottom; bottom: parent.bottom }
            color: "#F8FAFC"

            StackLayout {
                objectName: "tabs"
                anchors.fill: parent
                currentIndex: screen.selectedIndex

                DashboardTab {
                    objectName: "dashboardTab"
                }
                PrinterListTab {
                    objectName: "printerListTab"
                }
                SettingsTab {
                    objectName: "settingsTab"
                }
            }
        }
    }
}
