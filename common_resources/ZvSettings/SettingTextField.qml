import QtQuick
import QtQuick.Controls
import ZvWidgets

// A single-line text input in the launcher's colours.
TextField {
    id: root
    property string accessible_name: ""
    color: Theme.text
    placeholderTextColor: Theme.text_dim
    selectedTextColor: "white"
    selectionColor: Theme.selection
    selectByMouse: true
    font.pixelSize: 13
    font.family: Theme.font_family
    leftPadding: 8
    rightPadding: 8
    implicitHeight: 28
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.EditableText
    Accessible.name: accessible_name
    background: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.35)
        radius: 3
        border.color: root.activeFocus ? Theme.accent_solid : Theme.panel_edge
    }
}
