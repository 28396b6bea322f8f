import QtQuick
import QtQuick.Controls
import Zorvane.Launcher

// A box that shows one of `values` and opens a list to choose another.
Item {
    id: root
    property alias values: dropdown_state.values
    property alias default_value: dropdown_state.default_value
    readonly property alias text: dropdown_state.text
    property alias dropdown: dropdown_state
    height: 30
    implicitWidth: 200
    Accessible.role: Accessible.ComboBox
    Accessible.name: dropdown_state.text
    Accessible.onPressAction: if (root.enabled && root.visible) dropdown_state.open_list()

    DropdownState { id: dropdown_state }
    HoverBehavior { id: hover; target: root }

    Row {
        anchors.fill: parent
        Rectangle {
            width: root.width - root.height
            height: root.height
            color: Qt.rgba(0, 0, 0, 0.3)
            Text {
                objectName: "dropdown_text"
                anchors.fill: parent
                anchors.leftMargin: 8
                verticalAlignment: Text.AlignVCenter
                text: dropdown_state.text
                color: Theme.text
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }
        Rectangle {
            width: root.height
            height: root.height
            color: hover.mouse_hover ? WidgetRules.selection_color : Qt.rgba(0, 0, 0, 0.8)
            Text {
                anchors.centerIn: parent
                text: "V"
                color: Theme.text
                font.bold: true
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: dropdown_state.open_list() }

    Popup {
        y: root.height
        width: root.width
        padding: 0
        visible: dropdown_state.open
        onClosed: dropdown_state.close_list()
        Column {
            width: parent.width
            Repeater {
                model: dropdown_state.values
                DropdownBoxEntry {
                    width: root.width
                    text: modelData
                    onChosen: dropdown_state.choose(index)
                }
            }
        }
    }
}
