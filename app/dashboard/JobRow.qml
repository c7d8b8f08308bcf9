pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// One job of the recent jobs card: name, printer and the time it was submitted (local time), a
// batch's documents and pages, a chip coloured by state, the print system's message when the job did not end well, and a
// "Cancel" button while it has not finished.
Item {
    id: row

    required property var job
    required property int index
    /// Why the last cancel of this job from here was refused; empty otherwise.
    property string cancelError: ""

    readonly property string jobState: typeof job.state === "string" ? job.state : "unknown"
    readonly property var chip: ({
        pending: ["#FEF3C7", "#B45309"],
        held: ["#E0E7FF", "#4338CA"],
        processing: ["#E0F2FE", "#0369A1"],
        stopped: ["#FFEDD5", "#C2410C"],
        canceled: ["#F1F5F9", "#475569"],
        aborted: ["#FEE2E2", "#B91C1C"],
        completed: ["#DCFCE7", "#15803D"]
    })[jobState] || ["#F1F5F9", "#64748B"]
    readonly property bool unfinished: AppProvider.isUnfinished(jobState)
    readonly property bool endedBadly: ["aborted", "canceled", "stopped", "held"].indexOf(jobState) >= 0
                                       || (job.reasons || []).indexOf("job-completed-with-errors") >= 0
    readonly property string message: typeof job.message === "string" && endedBadly ? job.message : ""
    // A batch is one row: how many documents it held and the pages they came to.
    readonly property string batchText: {
        if (typeof job.documents !== "number" || job.documents < 1)
            return "";
        const documents = job.documents + (job.documents === 1 ? " document" : " documents");
        if (typeof job.pages !== "number" || job.pages < 1)
            return documents;
        return documents + " · " + job.pages + (job.pages === 1 ? " page" : " pages");
    }

    implicitHeight: Math.max(56 * Design.h, layout.implicitHeight + 2 * 10 * Design.h)

    Connections {
        target: AppProvider
        function onJobCancelled(id, error) {
            if (id === row.job.id)
                row.cancelError = error;
        }
    }

    Rectangle {
        visible: row.index > 0
        width: parent.width
        height: 1
        color: "#F1F5F9"
    }

    RowLayout {
        id: layout
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 24 * Design.w; rightMargin: 24 * Design.w }
        spacing: 12 * Design.w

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
            RowLayout {
                id: printerRow
                Layout.fillWidth: true
                spacing: 8 * Design.w
                Label {
                    objectName: "jobPrinter"
                    // Its whole width when there is room beside the time; elided otherwise.
                    Layout.preferredWidth: Math.min(implicitWidth, printerRow.width - jobTime.width - printerRow.spacing
                                                    - (batchLabel.visible ? batchLabel.width + printerRow.spacing : 0))
                    text: row.job.printer
                    color: "#64748B"
                    font.pixelSize: 12 * Design.f + Design.lift
                    elide: Text.ElideRight
                }
                Label {
                    id: batchLabel
                    objectName: "jobBatch"
                    visible: text !== ""
                    text: row.batchText
                    color: "#64748B"
                    font.pixelSize: 12 * Design.f + Design.lift
                }
                Label {
                    id: jobTime
                    objectName: "jobTime"
                    text: row.job.createdAt ? Qt.formatDateTime(new Date(row.job.createdAt), "d MMM, HH:mm:ss") : ""
                    color: "#94A3B8"
                    font.pixelSize: 12 * Design.f + Design.lift
                }
            }
            Label {
                objectName: "jobMessage"
                Layout.fillWidth: true
                visible: text !== ""
                text: row.cancelError !== "" ? "Not cancelled: " + row.cancelError : row.message
                color: row.chip[1]
                font.pixelSize: 12 * Design.f + Design.lift
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        Rectangle {
            objectName: "jobStateChip"
            Layout.preferredWidth: chipText.implicitWidth + 20 * Design.w
            Layout.preferredHeight: chipText.implicitHeight + 6 * Design.h
            radius: height / 2
            color: row.chip[0]
            Label {
                id: chipText
                objectName: "jobState"
                anchors.centerIn: parent
                text: row.jobState.charAt(0).toUpperCase() + row.jobState.slice(1)
                color: row.chip[1]
                font.pixelSize: 12 * Design.f + Design.lift
                font.weight: Font.DemiBold
            }
        }

        Button {
            id: cancel
            objectName: "cancelButton"
            visible: row.unfinished
            flat: true
            focusPolicy: Qt.StrongFocus
            leftPadding: 12 * Design.w
            rightPadding: 12 * Design.w
            topPadding: 4 * Design.h
            bottomPadding: 4 * Design.h
            topInset: 0
            bottomInset: 0
            Accessible.name: "Cancel"
            background: Rectangle {
                radius: 6 * Design.r
                color: cancel.down ? "#FECACA" : (cancel.hovered ? "#FEE2E2" : "transparent")
                border.width: cancel.visualFocus ? 2 : 1
                border.color: cancel.visualFocus ? Design.primary : "#FCA5A5"
            }
            contentItem: Label {
                text: "Cancel"
                color: "#B91C1C"
                font.pixelSize: 13 * Design.f + Design.lift
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                row.cancelError = "";
                AppProvider.cancelJob(row.job.id);
            }
        }
    }
}
