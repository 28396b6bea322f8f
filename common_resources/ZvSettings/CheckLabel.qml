import QtQuick

// A check box tied to a true/false setting.
Item {
    id: root
    property alias settings_name: binding.settings_name
    property alias text: box.text
    property alias checkbox: box
    property alias small: box.small
    implicitWidth: box.implicitWidth
    implicitHeight: box.implicitHeight

    SettingBinding {
        id: binding
        onLoad: box.checked = binding.value() === true
    }
    ZvCheckBox {
        id: box
        objectName: "checkbox"
        anchors.fill: parent
        onToggled: binding.save_value(checked)
    }
}
