import QtQuick
import ZvWidgets

// A switch and a text input: the text setting and its "_enabled" key. The
// text is kept while the switch is off.
Item {
    id: root
    property alias settings_name: binding.settings_name
    property alias text: box.text
    property alias checkbox: box
    property alias textinput: input
    property real label_width: 170
    property string placeholder: ""
    implicitHeight: 32
    implicitWidth: 400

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
        placeholderText: root.placeholder
        x: root.label_width
        width: root.width - root.label_width
        anchors.verticalCenter: parent.verticalCenter
        opacity: box.checked ? 1 : 0.55
        onTextEdited: binding.save_value(text)
    }
}
