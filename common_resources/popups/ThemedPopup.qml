import QtQuick
import QtQuick.Controls
import Zorvane.Launcher

// A modal popup with a title above a separator in the community's colour.
Dialog {
    id: root
    property color separator_color: WidgetRules.dominant_color
    property color text_color: "#EAF2F7"

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    padding: 12

    background: Rectangle {
        color: "#1B232B"
        radius: 4
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    header: Column {
        spacing: 0
        Text {
            objectName: "popup_title"
            Accessible.role: Accessible.Heading
            Accessible.name: text
            width: parent.width
            padding: 12
            text: root.title
            color: root.text_color
            font.pixelSize: 17
            font.bold: true
            elide: Text.ElideRight
        }
        Rectangle {
            objectName: "title_separator"
            width: parent.width
            height: 2
            color: root.separator_color
        }
    }
}
