import QtQuick
import QtQuick.Controls

// A text label on a rectangle of `bcolor`.
Label {
    property color bcolor: Qt.rgba(1, 1, 1, 1)
    background: Rectangle { color: parent.bcolor }
}
