import QtQuick

// A filled rectangle of `bcolor` behind the widget it is put in.
Rectangle {
    property color bcolor: Qt.rgba(1, 1, 1, 0)
    anchors.fill: parent
    z: -1
    color: bcolor
}
