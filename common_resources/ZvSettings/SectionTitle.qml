import QtQuick
import ZvWidgets

// The heading of a group of settings, underlined.
Item {
    id: root
    property alias text: label.text
    implicitHeight: 30
    implicitWidth: label.implicitWidth
    Text {
        id: label
        anchors.left: parent.left
        anchors.bottom: line.top
        anchors.bottomMargin: 5
        color: Theme.accent_solid
        font.pixelSize: 12
        font.bold: true
        font.letterSpacing: 2.5
        font.family: Theme.font_family
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Rectangle { id: line; anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.panel_edge }
}
