pragma ComponentBehavior: Bound
import QtQuick
import Tolvane.App

// One glyph of the Material Icons font, chosen by code point (e.g. "\ue8ad" for print).
Text {
    property string glyph
    property real size: 24

    text: glyph
    color: "#64748B"
    font.family: Design.iconFamily
    font.pixelSize: size * Design.f + Design.lift
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
}
