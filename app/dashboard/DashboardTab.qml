pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// The overview: whether the server listens (and with which start-up text), how many printers
// there are, and this agent's recent jobs. Follows AppProvider.
Flickable {
    id: tab

    readonly property real margin: 32

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * margin * Design.h
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        x: tab.margin * Design.w
        y: tab.margin * Design.h
        width: tab.width - 2 * tab.margin * Design.w
        spacing: 0

        SectionLabel {
            text: "Service Status"
            Layout.bottomMargin: 14 * Design.h
        }

        Card {
            objectName: "statusCard"
            Layout.fillWidth: true
            Layout.preferredHeight: statusRow.implicitHeight + 2 * 24 * Design.h

            RowLayout {
                id: statusRow
                anchors { fill: parent; leftMargin: 24 * Design.w; rightMargin: 24 * Design.w }
                spacing: 20 * Design.w

                Rectangle {
                    objectName: "statusBadge"
                    readonly property real side: 56 * Design.r
                    Layout.preferredWidth: side
                    Layout.preferredHeight: side
                    radius: side / 2
                    color: AppProvider.isServerRunning ? "#DCFCE7" : "#FEE2E2"

                    Icon {
                        anchors.centerIn: parent
                        glyph: AppProvider.isServerRunning ? "\ue86c" : "\ue000"
                        size: 30
                        color: AppProvider.isServerRunning ? "#16A34A" : "#DC2626"
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4 * Design.h

                    Label {
                        objectName: "statusHeading"
                        Layout.fillWidth: true
                        text: AppProvider.isServerRunning ? "Server is Active & Listening" : "Server Offline"
                        color: "#0F172A"
                        font.pixelSize: 18 * Design.f + Design.lift
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "statusText"
                        Layout.fillWidth: true
                        text: AppProvider.serverStatus
                        color: "#64748B"
                        font.pixelSize: 14 * Design.f + Design.lift
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "updateNoticeText"
                        Layout.fillWidth: true
                        visible: AppProvider.updateNotice !== ""
                        text: AppProvider.updateNotice
                        color: "#B45309"
                        font.pixelSize: 13 * Design.f + Design.lift
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "authProblemText"
                        Layout.fillWidth: true
                        visible: AppProvider.authProblem !== ""
                        text: AppProvider.authProblem
                        color: "#DC2626"
                        font.pixelSize: 13 * Design.f + Design.lift
                        wrapMode: Text.Wrap
                    }
                }

                Button {
                    objectName: "retryButton"
                    visible: !AppProvider.isServerRunning
                    // A start or restart is already under way: a second one would race it.
                    enabled: !AppProvider.isServerStarting
                    highlighted: true
                    focusPolicy: Qt.StrongFocus
                    leftPadding: 18 * Design.w
                    rightPadding: 18 * Design.w
                    Accessible.name: "Retry Connection"
                    contentItem: RowLayout {
                        spacing: 8 * Design.w
                        Icon {
                            glyph: "\ue5d5"
                            size: 18
                            color: "white"
                        }
                        Label {
                            text: "Retry Connection"
                            color: "white"
                            font.pixelSize: 14 * Design.f + Design.lift
                            font.weight: Font.DemiBold
                        }
                    }
                    onClicked: AppProvider.retryServer()
                }
            }
        }

        SectionLabel {
            text: "Statistics"
            Layout.topMargin: 32 * Design.h
            Layout.bottomMargin: 14 * Design.h
        }

        // The statistics card: the number of printers, full width.
        Card {
            objectName: "statCard"
            Layout.fillWidth: true
            Layout.preferredHeight: statColumn.implicitHeight + 2 * 24 * Design.h

            ColumnLayout {
                id: statColumn
                anchors { fill: parent; margins: 24 * Design.w; topMargin: 24 * Design.h; bottomMargin: 24 * Design.h }
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    Rectangle {
                        Layout.preferredWidth: 48 * Design.r
                        Layout.preferredHeight: 48 * Design.r
                        radius: 12 * Design.r
                        color: "#E0F2FE"
                        Icon {
                            anchors.centerIn: parent
                            glyph: "\ue8ad"
                            size: 26
                            color: Design.secondary
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Icon {
                        glyph: "\ue5d3"
                        size: 24
                        color: "#CBD5E1"
                    }
                }
                Label {
                    objectName: "printerCount"
                    Layout.topMargin: 18 * Design.h
                    text: String(AppProvider.printers.length)
                    color: "#0F172A"
                    font.pixelSize: 40 * Design.f + Design.lift
                    font.weight: Font.Black
                }
                Label {
                    text: "Connected Printers"
                    color: "#64748B"
                    font.pixelSize: 14 * Design.f + Design.lift
                }
                Label {
                    objectName: "readyCount"
                    Layout.topMargin: 6 * Design.h
                    Layout.fillWidth: true
                    visible: AppProvider.readyCount >= 0
                    text: AppProvider.readyCount + " of " + AppProvider.printers.length + " ready to print"
                    color: AppProvider.readyCount === AppProvider.printers.length ? "#15803D" : "#C2410C"
                    font.pixelSize: 14 * Design.f + Design.lift
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
            }
        }

        SectionLabel {
            text: "Recent Jobs"
            Layout.topMargin: 32 * Design.h
            Layout.bottomMargin: 14 * Design.h
        }

        RecentJobsCard {
            objectName: "recentJobsCard"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }
    }
}
