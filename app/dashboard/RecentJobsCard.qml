pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// This agent's last jobs, newest first. Reads them when it comes on screen in a shown window and
// again whenever one of this agent's jobs changes (the scheduler's own events, and submissions and
// cancels through this agent). Off screen (another tab, a hidden or minimised window) it asks
// nothing; coming back it reads once.
Card {
    id: card

    readonly property bool watching: visible && shownWindow.shown

    WindowShown {
        id: shownWindow
        item: card
    }

    implicitHeight: (AppProvider.recentJobs.length === 0 ? empty.implicitHeight + 48 * Design.h
                                                         : jobs.implicitHeight) + 16 * Design.h

    onWatchingChanged: {
        if (watching)
            AppProvider.fetchRecentJobs()
    }
    Component.onCompleted: {
        if (watching)
            AppProvider.fetchRecentJobs()
    }

    Connections {
        target: AppProvider
        function onJobsChanged() {
            if (card.watching)
                AppProvider.fetchRecentJobs()
        }
    }

    Column {
        id: empty
        objectName: "recentJobsEmpty"
        visible: AppProvider.recentJobs.length === 0
        anchors.centerIn: parent
        width: parent.width - 2 * 24 * Design.w
        spacing: 6 * Design.h

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "\ue8ad"
            size: 32
            color: "#CBD5E1"
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "No print jobs yet"
            color: "#475569"
            font.pixelSize: 15 * Design.f + Design.lift
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Jobs sent to this agent appear here, newest first."
            color: "#94A3B8"
            font.pixelSize: 13 * Design.f + Design.lift
            wrapMode: Text.Wrap
        }
    }

    Column {
        id: jobs
        objectName: "recentJobsList"
        y: 8 * Design.h
        width: parent.width

        Repeater {
            model: AppProvider.recentJobs
            delegate: JobRow {
                required property var modelData
                job: modelData
                width: jobs.width
            }
        }
    }
}
