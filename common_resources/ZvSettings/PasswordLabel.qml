import QtQuick
import ZvWidgets

// A label and a masked input for a secret setting. The secret is saved once
// when editing ends (Enter or leaving the field), and only when it changed.
Item {
    id: root
    property alias settings_name: binding.settings_name
    property alias text: label.text
    property alias textinput: input
    property real label_width: 150
    property string _saved: ""
    implicitHeight: 32
    implicitWidth: 400

    SettingBinding {
        id: binding
        onLoad: {
            const v = binding.value()
            root._saved = v === undefined || v === null ? "" : String(v)
            input.text = root._saved
        }
    }
    Text {
        id: label
        width: root.label_width
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.text
        font.pixelSize: 13
        font.family: Theme.font_family
        elide: Text.ElideRight
    }
    SettingTextField {
        id: input
        objectName: "textinput"
        accessible_name: label.text
        Accessible.passwordEdit: true
        echoMode: TextInput.Password
        passwordMaskDelay: 0
        x: root.label_width
        width: root.width - root.label_width
        anchors.verticalCenter: parent.verticalCenter
        onEditingFinished: {
            if (text !== root._saved) {
                root._saved = text
                binding.save_value(text)
            }
        }
    }
}
