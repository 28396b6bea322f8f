import QtQuick
import Zorvane.Launcher

// A folder drawn as an icon button: the launcher's colour at 0.8 alpha,
// brighter (each component times four) while the pointer is over it.
Item {
    id: root
    property string tooltip: ""
    // What a screen reader says; the tooltip unless set.
    property string accessible_name: tooltip
    signal clicked()
    readonly property color icon_color: Qt.rgba(WidgetRules.dominant_color.r, WidgetRules.dominant_color.g,
                                                 WidgetRules.dominant_color.b, 0.8)
    readonly property color highlight_color: Qt.rgba(Math.min(1, WidgetRules.dominant_color.r * 4),
                                                     Math.min(1, WidgetRules.dominant_color.g * 4),
                                                     Math.min(1, WidgetRules.dominant_color.b * 4), 0.8)
    readonly property bool hovered: mouse.containsMouse
    readonly property color shown_color: hovered ? highlight_color : icon_color
    implicitWidth: 30
    implicitHeight: 26
    opacity: enabled ? 1 : 0.4
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: accessible_name
    Accessible.onPressAction: if (enabled && visible) root.clicked()
    Keys.onSpacePressed: root.clicked()

    // The tab and the body of the folder.
    Rectangle {
        x: 2; y: 3
        width: parent.width * 0.4; height: 6
        radius: 2
        color: root.shown_color
    }
    Rectangle {
        x: 2; y: 7
        width: parent.width - 4; height: parent.height - 9
        radius: 3
        color: root.shown_color
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
    Rectangle {
        // The tooltip bubble.
        visible: root.hovered && root.tooltip !== ""
        z: 10
        anchors.right: parent.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: bubble_text.implicitWidth + 12
        height: bubble_text.implicitHeight + 8
        radius: 4
        color: "#E0101820"
        Text {
            id: bubble_text
            anchors.centerIn: parent
            text: root.tooltip
            color: "#EAF2F7"
            font.pixelSize: 11
        }
    }
}
