pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tolvane.App

// The printers: a progress indicator while a load runs, a placeholder when there are none,
// otherwise one card per record in the order received. Follows AppProvider.
Item {
    id: tab

    readonly property string view: AppProvider.isLoading ? "loading"
                                   : (AppProvider.printers.length === 0 ? "empty" : "list")

    // The records on show: none during a load, so the list comes back rebuilt. Otherwise replaced
    // only when the list itself changes, so that a notification about something else (a port,
    // the server) leaves the cards, and the hover on them, alone.
    property var records: []

    function follow() {
        const next = AppProvider.isLoading ? [] : AppProvider.printers;
        if (JSON.stringify(next) !== JSON.stringify(records))
            records = next;
    }

    Component.onCompleted: follow()

    Connections {
        target: AppProvider
        function onChanged() {
            tab.follow();
        }
    }

    BusyIndicator {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        width: 48 * Design.r
        height: 48 * Design.r
        visible: tab.view === "loading"
        running: visible
    }

    Column {
        objectName: "emptyView"
        anchors.centerIn: parent
        visible: tab.view === "empty"
        spacing: 16 * Design.h

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "\ue9cf"
            size: 80
            color: "#CBD5E1"
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "No printers discovered"
            color: "#64748B"
            font.pixelSize: 16 * Design.f + Design.lift
            font.weight: Font.Medium
        }
    }

    ListView {
        id: list
        objectName: "printerList"
        anchors { fill: parent; leftMargin: 32 * Design.w; rightMargin: 32 * Design.w }
        topMargin: 32 * Design.h
        bottomMargin: 32 * Design.h
        visible: tab.view === "list"
        clip: true
        spacing: 16 * Design.h
        boundsBehavior: Flickable.StopAtBounds
        model: tab.records
        ScrollBar.vertical: ScrollBar {}

        delegate: PrinterCard {
            required property var modelData
            width: ListView.view.width
            printer: modelData
            isDefault: modelData.isDefault === true
            hasTwin: tab.records.filter(r => r.name === modelData.name).length > 1
        }
    }
}
