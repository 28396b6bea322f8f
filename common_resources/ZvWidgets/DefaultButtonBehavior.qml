import QtQuick

// The frame that marks the default choice among buttons.
Rectangle {
    x: 1
    y: 1
    width: parent.width - 3
    height: parent.height - 1
    color: "transparent"
    border.color: Qt.rgba(1, 1, 1, 0.7)
    border.width: 1.1
    z: 999
}
