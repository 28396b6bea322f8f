import QtQuick
import QtQuick.Templates as T

// A thin vertical scroll bar in the launcher's colours, shown while its view
// can scroll.
T.ScrollBar {
    id: root
    implicitWidth: 6
    implicitHeight: 6
    padding: 1
    minimumSize: 0.1
    visible: size < 1.0
    contentItem: Rectangle {
        implicitWidth: 4
        implicitHeight: 4
        radius: width / 2
        color: root.pressed ? Theme.accent_solid : Qt.rgba(1, 1, 1, 0.3)
    }
}
