import QtQuick
import ZvWidgets

// A switch, a path input and a button that chooses the file: the setting
// (a file path) and its "_enabled" key.
Item {
    id: root
    property alias settings_name: binding.settings_name
    property alias text: box.text
    property alias checkbox: box
    property alias textinput: input
    property real label_width: 170
    implicitHeight: 32
    implicitWidth: 400

    function choose_path() {
        if (binding.controller && binding.settings_name)
            binding.controller.choose_file(binding.settings_name)
    }

    SettingBinding {
        id: binding
        onLoad: {
            const v = binding.value()
            input.text = v === undefined || v === null ? "" : String(v)
            box.checked = binding.enabled_value()
        }
    }
    ZvCheckBox {
        id: box
        objectName: "checkbox"
        small: true
        width: root.label_width
        anchors.verticalCenter: parent.verticalCenter
        onToggled: binding.save_enabled(checked)
    }
    SettingTextField {
        id: input
        objectName: "textinput"
        accessible_name: box.text
        x: root.label_width
        width: root.width - root.label_width - choose.width - 6
        anchors.verticalCenter: parent.verticalCenter
        opacity: box.checked ? 1 : 0.55
        onTextEdited: binding.save_value(text)
    }
    HoverButton {
        id: choose
        objectName: "choose_button"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 28
        font_size: 13
        logic.text: "..."
        logic.bgcolor_normal: Qt.rgba(1, 1, 1, 0.08)
        logic.bgcolor_hover: Theme.selection
        border_color: Theme.panel_edge
        Accessible.name: "Choose a mission file"
        onReleased: root.choose_path()
    }
}
