pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tolvane.App

// A transient notice floating above the bottom edge. A new notice replaces the one on show.
Rectangle {
    id: notice

    property string text
    property bool isError: false
    readonly property bool shown: opacity > 0
    property int displayMs: 4000

    function show(message, error) {
        text = message;
        isError = error;
        opacity = 1;
        hideTimer.restart();
    }

    anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 * Design.h }
    width: Math.min(label.implicitWidth + 2 * 20 * Design.w, parent.width - 2 * 24 * Design.w)
    height: label.implicitHeight + 2 * 14 * Design.h
    radius: 8 * Design.r
    color: isError ? "#DC2626" : "#323232"
    opacity: 0
    visible: opacity > 0
    z: 10

    Behavior on opacity { NumberAnimation { duration: 150 } }

    Label {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, notice.width - 2 * 20 * Design.w)
        text: notice.text
        color: "white"
        font.pixelSize: 14 * Design.f + Design.lift
        wrapMode: Text.Wrap
    }

    Timer {
        id: hideTimer
        interval: notice.displayMs
        onTriggered: notice.opacity = 0
    }
}
