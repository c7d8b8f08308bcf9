pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// The settings: the port of the local print server. "Apply Changes" restarts the server on a
// port from 1025 to 65534; anything else is refused with a red notice. Reads AppProvider once
// at creation and once per apply; it does not follow it.
Item {
    id: tab

    readonly property alias portText: portField.text
    readonly property alias notice: notice

    // An integer literal: white space around, an optional sign, then decimal digits or "0x"
    // and hex digits. Null for anything else (empty text, other characters, a decimal point).
    function parsePort(text) {
        const match = /^\s*([+-]?)(?:0[xX]([0-9A-Fa-f]+)|([0-9]+))\s*$/.exec(text);
        if (match === null)
            return null;
        const magnitude = match[2] !== undefined ? parseInt(match[2], 16) : parseInt(match[3], 10);
        return match[1] === "-" ? -magnitude : magnitude;
    }

    function apply() {
        const port = parsePort(portField.text);
        if (port !== null && port > 1024 && port < 65535) {
            AppProvider.applyPort(port);
            notice.show("Restarting server on port " + port + "...", false);
        } else {
            notice.show("Please enter a valid port (1025-65534)", true);
        }
    }

    Component.onCompleted: portField.text = String(AppProvider.port)

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * 32 * Design.h
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 32 * Design.w
            y: 32 * Design.h
            width: flick.width - 2 * 32 * Design.w
            spacing: 32 * Design.h

            // What was wrong in the settings at start; the defaults were used instead.
            SettingGroup {
                objectName: "settingsWarnings"
                Layout.fillWidth: true
                visible: AppProvider.settingsWarnings.length > 0
                heading: "Settings Problems"
                description: "These settings could not be used when the agent started; it used the defaults instead. Fix them in the file and start the agent again."

                ColumnLayout {
                    width: parent.width
                    spacing: 10 * Design.h

                    Repeater {
                        model: AppProvider.settingsWarnings
                        delegate: RowLayout {
                            id: warningRow
                            required property string modelData
                            Layout.fillWidth: true
                            spacing: 8 * Design.w
                            Icon {
                                Layout.alignment: Qt.AlignTop
                                glyph: "\ue002"
                                size: 16
                                color: "#C2410C"
                            }
                            Label {
                                objectName: "settingsWarning"
                                Layout.fillWidth: true
                                text: warningRow.modelData
                                color: "#9A3412"
                                font.pixelSize: 13 * Design.f + Design.lift
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }

            SettingGroup {
                Layout.fillWidth: true
                heading: "Server Configuration"
                description: "Manage how the local print server operates."

                ColumnLayout {
                    width: parent.width
                    spacing: 12 * Design.h

                    Label {
                        text: "Local Server Port"
                        color: "#0F172A"
                        font.pixelSize: 14 * Design.f + Design.lift
                        font.weight: Font.DemiBold
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 16 * Design.w

                        TextField {
                            id: portField
                            objectName: "portField"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 48 * Design.h
                            // A hint for on-screen keyboards only: anything may be typed.
                            inputMethodHints: Qt.ImhDigitsOnly
                            placeholderText: "Enter Port (e.g. 4545)"
                            placeholderTextColor: "#94A3B8"
                            color: "#0F172A"
                            font.pixelSize: 15 * Design.f + Design.lift
                            // Clear of the icon: its margin, its size (which keeps a floor) and a gap.
                            leftPadding: 14 * Design.w + 22 * Design.f + Design.lift + 12 * Design.w
                            rightPadding: 14 * Design.w
                            topPadding: 0
                            bottomPadding: 0
                            verticalAlignment: TextInput.AlignVCenter
                            selectByMouse: true
                            background: Rectangle {
                                color: "#F8FAFC"
                                radius: 8 * Design.r
                                border.width: portField.activeFocus ? 2 : 1
                                border.color: portField.activeFocus ? Design.primary : "#E2E8F0"

                                Icon {
                                    anchors { left: parent.left; leftMargin: 14 * Design.w; verticalCenter: parent.verticalCenter }
                                    glyph: "\ue8be"
                                    size: 22
                                    color: "#64748B"
                                }
                            }
                        }

                        Button {
                            id: applyButton
                            objectName: "applyButton"
                            Layout.preferredHeight: 48 * Design.h
                            topInset: 0
                            bottomInset: 0
                            focusPolicy: Qt.StrongFocus
                            leftPadding: 24 * Design.w
                            rightPadding: 24 * Design.w
                            Accessible.name: "Apply Changes"
                            background: Rectangle {
                                radius: 8 * Design.r
                                color: applyButton.down ? "#1E293B" : "#0F172A"
                                border.width: applyButton.visualFocus ? 2 : 0
                                border.color: Design.secondary
                            }
                            contentItem: Label {
                                text: "Apply Changes"
                                color: "white"
                                font.pixelSize: 14 * Design.f + Design.lift
                                font.weight: Font.DemiBold
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: tab.apply()
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8 * Design.w
                        Icon {
                            glyph: "\ue88e"
                            size: 16
                            color: "#94A3B8"
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "Note: Changing the port will automatically restart the SaaS engine."
                            color: "#64748B"
                            font.pixelSize: 12 * Design.f + Design.lift
                            wrapMode: Text.Wrap
                        }
                    }

                    // Why the port applied last is not the one in use (or not saved).
                    RowLayout {
                        objectName: "portProblem"
                        Layout.fillWidth: true
                        visible: AppProvider.portProblem !== ""
                        spacing: 8 * Design.w
                        Icon {
                            Layout.alignment: Qt.AlignTop
                            glyph: "\ue000"
                            size: 16
                            color: "#DC2626"
                        }
                        Label {
                            objectName: "portProblemText"
                            Layout.fillWidth: true
                            text: AppProvider.portProblem
                            color: "#B91C1C"
                            font.pixelSize: 13 * Design.f + Design.lift
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }

    Notice {
        id: notice
        objectName: "notice"
    }
}
