pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.App

// One printer record: name (and its queue when the name alone does not tell it apart), a chip
// with its state and CUPS's message, its default paper, and the default badge or, on hover, a
// "Set as Default" button. Reads AppProvider only to call it.
Card {
    id: card

    required property var printer
    required property bool isDefault
    /// Another card on the list has the same name.
    property bool hasTwin: false
    readonly property bool isHovered: hover.hovered
    /// Narrow: the buttons go on a row of their own under the text.
    readonly property bool narrow: width < 640

    readonly property bool hasName: printer.name !== undefined && printer.name !== null
    readonly property string title: hasName ? String(printer.name) : "Unknown Printer"
    readonly property string queue: typeof printer.cupsName === "string" ? printer.cupsName : ""
    readonly property bool showsQueue: queue !== "" && (hasTwin || queue !== title)
    // "Paper: Address 1 1/8 × 3 1/2 in (29 × 89 mm)": the driver's name for the default paper, its
    // size in inches when it was made in inches, and in whole millimetres.
    readonly property string paper: {
        const width = printer.paperWidth;
        const height = printer.paperHeight;
        if (typeof width !== "number" || typeof height !== "number" || !isFinite(width) || !isFinite(height))
            return "Paper: unknown";
        // Math.round rounds halves up, as the card promises.
        const millimetres = Math.round(width) + " × " + Math.round(height) + " mm";
        const named = (printer.paperSizes || []).find(
            p => p && typeof p.name === "string" && Math.abs(p.width - width) < 0.5 && Math.abs(p.height - height) < 0.5);
        // The driver's own words for the size ("Address"), else its name ("w81h252").
        const label = !named ? "" : (typeof named.label === "string" && named.label !== "" ? named.label : named.name);
        // A label that already states the size ("2.25x4.00\"") is not told it twice.
        const inches = /\d\s*[x×]\s*\d/i.test(label) ? "" : card.inchSize(width, height);
        const words = [label, inches].filter(part => part !== "").join(" ");
        return words === "" ? "Paper: " + millimetres : "Paper: " + words + " (" + millimetres + ")";
    }

    /// One side in inches to the nearest eighth ("1 1/8", "11"), or "" when the side was not made
    /// in eighths of an inch (A4's 210 mm).
    function inchSide(mm) {
        const eighths = Math.round(mm / 25.4 * 8);
        if (eighths < 1 || Math.abs(eighths * 25.4 / 8 - mm) > 0.15)
            return "";
        const whole = Math.floor(eighths / 8);
        let part = eighths % 8;
        let of = 8;
        while (part > 0 && part % 2 === 0) {
            part /= 2;
            of /= 2;
        }
        if (part === 0)
            return String(whole);
        return (whole > 0 ? whole + " " : "") + part + "/" + of;
    }

    /// "8 1/2 × 11 in", or "" unless both sides are whole eighths of an inch.
    function inchSize(width, height) {
        const across = inchSide(width);
        const down = inchSide(height);
        return across !== "" && down !== "" ? across + " × " + down + " in" : "";
    }
    // "ready", "printing", "stopped", "unresponsive", "rejecting", or "" when the record says
    // nothing of it.
    readonly property string printerState: AppProvider.printerState(printer)
    readonly property var chip: ({
        ready: ["Ready", "#DCFCE7", "#15803D"],
        printing: ["Printing", "#E0F2FE", "#0369A1"],
        stopped: ["Stopped", "#FFEDD5", "#C2410C"],
        unresponsive: ["Not responding", "#FEE2E2", "#B91C1C"],
        rejecting: ["Not accepting jobs", "#FEE2E2", "#B91C1C"]
    })[printerState] || ["", "#F1F5F9", "#64748B"]
    readonly property string message: typeof printer.stateMessage === "string" ? printer.stateMessage : ""

    // "" before any test page; "printing" while one is being handed over; then its outcome.
    property string testPageState: ""
    property string testPageText: ""

    function printTestPage() {
        testPageState = "printing";
        testPageText = "";
        AppProvider.printTestPage(printer);
    }

    Connections {
        target: AppProvider
        function onTestPageDone(queue, jobId, error) {
            if (queue !== card.queue || card.testPageState !== "printing")
                return;
            card.testPageState = error === "" ? "sent" : "failed";
            card.testPageText = error === "" ? "Test page sent (job " + jobId + ")" : "Test page not printed: " + error;
        }
    }

    function makeDefault() {
        if (!hasName)
            return;
        AppProvider.setDefaultPrinter(String(printer.name));
    }

    implicitHeight: Math.max(84 * Design.h, grid.implicitHeight + 2 * 14 * Design.h)
    borderWidth: isDefault ? 2 * Design.r : 1
    borderColor: isDefault ? Qt.rgba(Design.primary.r, Design.primary.g, Design.primary.b, 0.5)
                           : (isHovered ? "#CBD5E1" : "#E2E8F0")
    shadowColor: isDefault ? Design.primary : "#0F172A"
    shadowOpacity: isDefault ? 1.2 : (isHovered ? 1 : 0)

    Behavior on borderColor { ColorAnimation { duration: 200 } }
    Behavior on shadowOpacity { NumberAnimation { duration: 200 } }

    HoverHandler {
        id: hover
    }

    GridLayout {
        id: grid
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 20 * Design.w; rightMargin: 20 * Design.w }
        columns: card.narrow ? 2 : 3
        columnSpacing: 16 * Design.w
        rowSpacing: 8 * Design.h

        Rectangle {
            Layout.preferredWidth: 48 * Design.r
            Layout.preferredHeight: 48 * Design.r
            Layout.alignment: Qt.AlignTop
            radius: 10 * Design.r
            color: card.isDefault ? Qt.rgba(Design.primary.r, Design.primary.g, Design.primary.b, 0.1) : "#F1F5F9"
            Icon {
                anchors.centerIn: parent
                glyph: "\ue8ad"
                size: 24
                color: card.isDefault ? Design.primary : "#64748B"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3 * Design.h

            // Plain bindings rather than a row layout: a layout settled the name's width once, and
            // a long name stayed cut after the window (and its fonts) grew.
            Item {
                id: nameRow
                Layout.fillWidth: true
                implicitHeight: Math.max(nameText.implicitHeight, stateChip.visible ? stateChip.height : 0)
                readonly property real gap: 10 * Design.w

                Label {
                    id: nameText
                    objectName: "printerName"
                    anchors.verticalCenter: parent.verticalCenter
                    // Its whole width when there is room beside the chip; elided otherwise.
                    width: Math.min(implicitWidth, nameRow.width - (stateChip.visible ? stateChip.width + nameRow.gap : 0))
                    text: card.title
                    color: "#0F172A"
                    font.pixelSize: 16 * Design.f + Design.lift
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                }
                Rectangle {
                    id: stateChip
                    objectName: "stateChip"
                    visible: card.printerState !== ""
                    x: nameText.width + nameRow.gap
                    anchors.verticalCenter: parent.verticalCenter
                    width: chipText.implicitWidth + 18 * Design.w
                    height: chipText.implicitHeight + 6 * Design.h
                    radius: height / 2
                    color: card.chip[1]
                    Label {
                        id: chipText
                        objectName: "stateText"
                        anchors.centerIn: parent
                        text: card.chip[0]
                        color: card.chip[2]
                        font.pixelSize: 12 * Design.f + Design.lift
                        font.weight: Font.DemiBold
                    }
                    HoverHandler {
                        id: chipHover
                    }
                    ToolTip.visible: chipHover.hovered && card.message !== ""
                    ToolTip.text: card.message
                }
            }
            Label {
                objectName: "queueName"
                Layout.fillWidth: true
                visible: card.showsQueue
                text: "Queue: " + card.queue
                color: "#475569"
                font.pixelSize: 13 * Design.f + Design.lift
                elide: Text.ElideMiddle
            }
            Label {
                objectName: "paperSize"
                Layout.fillWidth: true
                text: card.paper
                color: "#64748B"
                font.pixelSize: 13 * Design.f + Design.lift
                elide: Text.ElideRight
            }
            Label {
                objectName: "testPageResult"
                Layout.fillWidth: true
                visible: card.testPageText !== ""
                text: card.testPageText
                color: card.testPageState === "failed" ? "#B91C1C" : "#15803D"
                font.pixelSize: 12 * Design.f + Design.lift
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "stateMessage"
                Layout.fillWidth: true
                visible: card.message !== ""
                text: card.message
                color: card.printerState === "ready" || card.printerState === "printing" ? "#64748B" : card.chip[2]
                font.pixelSize: 12 * Design.f + Design.lift
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        RowLayout {
            Layout.columnSpan: card.narrow ? 2 : 1
            Layout.alignment: card.narrow ? Qt.AlignRight : Qt.AlignVCenter
            spacing: 8 * Design.w

            Button {
                id: testPage
                objectName: "testPageButton"
                flat: true
                focusPolicy: Qt.StrongFocus
                enabled: card.queue !== "" && card.testPageState !== "printing"
                leftPadding: 12 * Design.w
                rightPadding: 12 * Design.w
                Accessible.name: "Print Test Page"
                background: Rectangle {
                    implicitHeight: 40 * Design.h
                    radius: 8 * Design.r
                    color: testPage.down ? "#E2E8F0" : (testPage.hovered ? "#F1F5F9" : "transparent")
                    border.width: testPage.visualFocus ? 2 : 1
                    border.color: testPage.visualFocus ? Design.primary : "#E2E8F0"
                }
                contentItem: RowLayout {
                    spacing: 6 * Design.w
                    Icon {
                        glyph: "\ue8ad"
                        size: 18
                        color: testPage.enabled ? "#0F172A" : "#94A3B8"
                    }
                    Label {
                        text: card.testPageState === "printing" ? "Printing…" : "Test Page"
                        color: testPage.enabled ? "#0F172A" : "#94A3B8"
                        font.pixelSize: 13 * Design.f + Design.lift
                        font.weight: Font.DemiBold
                    }
                }
                onClicked: card.printTestPage()
            }

            Rectangle {
                objectName: "defaultBadge"
                visible: card.isDefault
                implicitWidth: badgeRow.implicitWidth + 2 * 12 * Design.w
                implicitHeight: badgeRow.implicitHeight + 2 * 6 * Design.h
                radius: height / 2
                color: "#EEF2FF"
                border.width: 1
                border.color: "#C7D2FE"
                RowLayout {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 6 * Design.w
                    Icon {
                        glyph: "\ue86c"
                        size: 16
                        color: Design.primary
                    }
                    Label {
                        text: "DEFAULT"
                        color: Design.primary
                        font.pixelSize: 11 * Design.f + Design.lift
                        font.weight: Font.Black
                        font.letterSpacing: 0.8 * Design.f
                    }
                }
            }

            Button {
                id: setDefault
                objectName: "setDefaultButton"
                visible: !card.isDefault
                flat: true
                focusPolicy: Qt.StrongFocus
                // Seen while hovered, and while it has keyboard focus so tabbing onto it shows it.
                opacity: card.isHovered || visualFocus ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                leftPadding: 14 * Design.w
                rightPadding: 14 * Design.w
                Accessible.name: "Set as Default"
                background: Rectangle {
                    implicitHeight: 40 * Design.h
                    radius: 8 * Design.r
                    color: setDefault.down ? "#E2E8F0" : "#F1F5F9"
                    border.width: setDefault.visualFocus ? 2 : 0
                    border.color: Design.primary
                }
                contentItem: RowLayout {
                    spacing: 6 * Design.w
                    Icon {
                        glyph: "\ue83a"
                        size: 18
                        color: "#0F172A"
                    }
                    Label {
                        text: "Set as Default"
                        color: "#0F172A"
                        font.pixelSize: 13 * Design.f + Design.lift
                        font.weight: Font.DemiBold
                    }
                }
                onClicked: card.makeDefault()
            }
        }
    }
}
