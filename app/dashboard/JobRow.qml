pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// One job of the recent jobs card: name and printer, a chip coloured by state, and the time it
// was submitted (local time).
Item {
    id: row

    required property var job
    required property int index

    readonly property var chip: ({
        pending: ["#FEF3C7", "#B45309"],
        held: ["#E0E7FF", "#4338CA"],
        processing: ["#E0F2FE", "#0369A1"],
        stopped: ["#FFEDD5", "#C2410C"],
        canceled: ["#F1F5F9", "#475569"],
        aborted: ["#FEE2E2", "#B91C1C"],
        completed: ["#DCFCE7", "#15803D"]
    })[job.state] || ["#F1F5F9", "#64748B"]

    implicitHeight: 56 * Design.h

    Rectangle {
        visible: row.index > 0
        width: parent.width
        height: 1
        color: "#F1F5F9"
    }

    RowLayout {
        anchors { fill: parent; leftMargin: 24 * Design.w; rightMargin: 24 * Design.w }
        spacing: 16 * Design.w

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2 * Design.h
            Label {
                objectName: "jobName"
                Layout.fillWidth: true
                text: row.job.name
                color: "#0F172A"
                font.pixelSize: 14 * Design.f + Design.lift
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Label {
                objectName: "jobPrinter"
                Layout.fillWidth: true
                text: row.job.printer
                color: "#64748B"
                font.pixelSize: 12 * Design.f + Design.lift
                elide: Text.ElideRight
            }
        }

        Rectangle {
            objectName: "jobStateChip"
            Layout.preferredWidth: chipText.implicitWidth + 20 * Design.w
            Layout.preferredHeight: 24 * Design.h
            radius: height / 2
            color: row.chip[0]
            Label {
                id: chipText
                objectName: "jobState"
                anchors.centerIn: parent
                text: row.job.state.charAt(0).toUpperCase() + row.job.state.slice(1)
                color: row.chip[1]
                font.pixelSize: 12 * Design.f + Design.lift
                font.weight: Font.DemiBold
            }
        }

        Label {
            objectName: "jobTime"
            Layout.preferredWidth: 110 * Design.w
            horizontalAlignment: Text.AlignRight
            text: row.job.createdAt ? Qt.formatDateTime(new Date(row.job.createdAt), "d MMM, HH:mm:ss") : ""
            color: "#64748B"
            font.pixelSize: 12 * Design.f + Design.lift
        }
    }
}
