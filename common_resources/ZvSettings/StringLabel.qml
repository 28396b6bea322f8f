import QtQuick
import ZvWidgets

// A label and a text input tied to a text setting; every edit is saved.
Item {
    id: root
    property alias settings_name: binding.settings_name
    property alias text: label.text
    property alias textinput: input
    property real label_width: 150
    property string field_value: ""
    implicitHeight: 32
    implicitWidth: 400

    SettingBinding {
        id: binding
        onLoad: {
            const v = binding.value()
            input.text = v === undefined || v === null ? "" : String(v)
            root.field_value = input.text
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
        x: root.label_width
        width: root.width - root.label_width
        anchors.verticalCenter: parent.verticalCenter
        onTextEdited: {
            root.field_value = text
            binding.save_value(text)
        }
    }
}
