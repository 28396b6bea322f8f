import QtQuick

// Brightens the widget it is put in while `hovered` (bind it to the widget's
// hover state).
Rectangle {
    property bool hovered: false
    anchors.fill: parent
    color: "white"
    opacity: hovered ? 0.12 : 0
    z: 998
}
