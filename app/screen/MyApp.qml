import QtQuick
import QtQuick.Controls

// The root: names the window and frames the dashboard.
Item {
    id: root
    readonly property string title: "Vornik SaaS"

    Rectangle {
        anchors.fill: parent
        color: "#F8FAFC"
    }
}
