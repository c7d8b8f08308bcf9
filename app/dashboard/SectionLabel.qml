import QtQuick
import QtQuick.Controls
import Tolvane.App

// A small bold letter-spaced grey label above a group of cards.
Label {
    color: "#64748B"
    font.pixelSize: 13 * Design.f + Design.lift
    font.weight: Font.Bold
    font.letterSpacing: 1.2 * Design.f
}
