import QtQuick
import Zorvane.Launcher

// One entry of a DropdownBox list.
Rectangle {
    id: root
    property alias text: label.text
    signal chosen()
    height: 25
    Accessible.role: Accessible.ListItem
    Accessible.name: root.text
    Accessible.onPressAction: if (root.enabled && root.visible) root.chosen()
    color: hover.mouse_hover && enabled ? WidgetRules.selection_color : Qt.rgba(0, 0, 0, 0.8)
    HoverBehavior { id: hover; target: root }
    Text {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 8
        verticalAlignment: Text.AlignVCenter
        color: Theme.text
        font.pixelSize: 13
    }
    MouseArea { anchors.fill: parent; onClicked: root.chosen() }
}
