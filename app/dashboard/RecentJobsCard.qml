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

    Label {
        id: empty
        objectName: "recentJobsEmpty"
        visible: AppProvider.recentJobs.length === 0
        anchors.centerIn: parent
        text: "No jobs yet. Jobs printed through this agent appear here."
        color: "#94A3B8"
        font.pixelSize: 14 * Design.f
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
