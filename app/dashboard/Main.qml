pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tolvane.App

// The root: names the window, sets the theme and the scaling, and shows the dashboard.
Item {
    id: root

    readonly property string title: "Vornik SaaS"

    Material.theme: Material.Light
    Material.primary: Design.primary
    Material.accent: Design.primary
    Material.background: Design.surface
    Material.foreground: "#0F172A"

    // Every size in the screens follows the window through these two.
    Binding {
        target: Design
        property: "windowWidth"
        value: root.width
    }
    Binding {
        target: Design
        property: "windowHeight"
        value: root.height
    }

    Control {
        anchors.fill: parent
        padding: 0
        // Every text in Inter: controls and labels below inherit this font.
        font.family: Design.fontFamily
        contentItem: DashboardScreen {}
    }
}
