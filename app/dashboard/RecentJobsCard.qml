pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// This agent's last jobs, newest first. Reads them while it is on screen in a shown window: at
// once, every `refreshInterval` ms, and when a job is submitted or cancelled. Off screen (another
// tab, a hidden or minimised window) it asks nothing.
Card {
    id: card

    property int refreshInterval: 3000
    readonly property bool watching: visible && shownWindow.shown

    WindowShown {
        id: shownWindow
        item: card
    }

    implicitHeight: (AppProvider.recentJobs.length === 0 ? empty.implicitHeight + 48 * Design.h
                                                         : jobs.implicitHeight) + 16 * Design.h

    Timer {
        objectName: "recentJobsTimer"
        interval: card.refreshInterval
        repeat: true
        triggeredOnStart: true
        running: card.watching
        onTriggered: AppProvider.fetchRecentJobs()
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
        font.pixelSize: 14 * Design.f + Design.lift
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
