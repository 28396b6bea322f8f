import QtQuick
import ZvWidgets
import "entries.js" as Entries

// A switch and a drop-down box: the setting (stored as the entry's value)
// and its "_enabled" key.
Item {
    id: root
    property alias settings_name: binding.settings_name
    property alias text: box.text
    property alias checkbox: box
    property alias dropdown: drop
    property var entries: []
    property real label_width: 170
    implicitHeight: 32
    implicitWidth: 400


    SettingBinding {
        id: binding
        onLoad: {
            drop.default_value = Entries.label_of(root.entries, binding.value())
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
    DropdownBox {
        id: drop
        objectName: "dropdown"
        x: root.label_width
        width: root.width - root.label_width
        height: 28
        anchors.verticalCenter: parent.verticalCenter
        values: root.entries.map(e => e.label)
        Accessible.description: box.text
        opacity: box.checked ? 1 : 0.55
        onTextChanged: if (text !== "") binding.save_value(Entries.value_of(root.entries, text))
    }
}
