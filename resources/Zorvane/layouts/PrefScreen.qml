import QtQuick
import ZvWidgets

// The preferences screen; its settings arrive with their own controller.
Item {
    id: pref_screen
    Rectangle {
        anchors.fill: parent
        color: Theme.panel
    }
    Text {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 32
        text: "PREFERENCES"
        Accessible.role: Accessible.Heading
        Accessible.name: text
        color: Theme.text
        font.pixelSize: 26
        font.bold: true
        font.letterSpacing: 3
        font.family: Theme.font_family
    }
    HoverButton {
        objectName: "pref_back_button"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 28
        width: 120
        height: 36
        logic.text: "BACK"
        logic.bgcolor_normal: Qt.rgba(1, 1, 1, 0.06)
        logic.bgcolor_hover: Theme.selection
        border_color: Theme.panel_edge
        onReleased: main_widget_controller.current_screen = "install_screen"
    }
}
