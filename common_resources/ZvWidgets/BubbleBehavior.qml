import QtQuick
import Zorvane.Launcher

// A tooltip bubble shown while `hovered` (bind it to the widget's hover state).
Item {
    id: root
    property string bubble_text: ""
    property string arrow_pos: "top_mid"
    property bool hovered: false
    readonly property string shown_text: WidgetRules.bubble_text(bubble_text)
    readonly property rect geometry: WidgetRules.bubble_geometry(
        Qt.size(parent ? parent.width : 0, parent ? parent.height : 0),
        Qt.size(label.implicitWidth, label.implicitHeight), arrow_pos)
    anchors.fill: parent
    z: 1001

    Rectangle {
        objectName: "bubble"
        Accessible.role: Accessible.ToolTip
        Accessible.name: Popups.plain_text(root.shown_text)
        visible: root.hovered && root.shown_text.length > 0
        x: root.geometry.x
        y: root.geometry.y
        width: root.geometry.width
        height: root.geometry.height
        radius: 6
        color: Qt.rgba(0.05, 0.08, 0.11, 0.95)
        border.color: Theme.accent
        Text {
            id: label
            objectName: "bubble_text"
            anchors.centerIn: parent
            // The popups' square-bracket markup; anything else, '<' and '&'
            // of mod names included, is shown as written.
            text: Popups.rich_text(root.shown_text)
            textFormat: Text.RichText
            color: Theme.text
            font.pixelSize: 13
        }
    }
}
