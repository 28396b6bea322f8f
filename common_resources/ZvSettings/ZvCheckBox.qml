import QtQuick
import ZvWidgets

// A check box (or, with `radio`, a radio button) with its label, drawn in
// the launcher's colours. `toggled` follows a change by the player only.
Item {
    id: root
    property bool checked: false
    property bool radio: false
    property string text: ""
    property bool small: false
    signal toggled()

    readonly property real box_size: small ? 14 : 18
    implicitWidth: box.width + (label.text ? 8 + label.implicitWidth : 0)
    implicitHeight: Math.max(box_size, label.implicitHeight) + 6
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.45
    Accessible.role: radio ? Accessible.RadioButton : Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.focusable: true
    Accessible.onPressAction: root.activate()
    Accessible.onToggleAction: root.activate()

    function activate() {
        if (!enabled || !visible)
            return
        if (radio && checked)
            return
        checked = !checked
        toggled()
    }

    Rectangle {
        id: box
        width: root.box_size
        height: root.box_size
        anchors.verticalCenter: parent.verticalCenter
        radius: root.radio ? width / 2 : 3
        color: root.checked ? Theme.accent_solid : Qt.rgba(0, 0, 0, 0.35)
        border.color: root.activeFocus || mouse.containsMouse ? Theme.accent_solid : Qt.rgba(1, 1, 1, 0.35)
        border.width: 1
        Text {
            anchors.centerIn: parent
            visible: root.checked && !root.radio
            text: "\u2713"
            color: "white"
            font.pixelSize: root.box_size - 3
            font.bold: true
        }
        Rectangle {
            anchors.centerIn: parent
            visible: root.checked && root.radio
            width: parent.width * 0.4
            height: width
            radius: width / 2
            color: "white"
        }
    }
    Text {
        id: label
        anchors.left: box.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        color: Theme.text
        font.pixelSize: root.small ? 12 : 13
        font.family: Theme.font_family
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: { root.forceActiveFocus(); root.activate() }
    }
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.activate() }
}
