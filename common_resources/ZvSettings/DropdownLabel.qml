import QtQuick
import ZvWidgets
import "entries.js" as Entries

// A label and a drop-down box tied to a text setting. `entries` pairs each
// shown text with the value stored: [{label: "64-bit", value: "64bit"}, ...].
// A stored value no entry names is shown as it is.
Item {
    id: root
    property alias settings_name: binding.settings_name
    property alias text: label.text
    property alias dropdown: box
    property var entries: []
    property real label_width: 150
    implicitHeight: 32
    implicitWidth: 400


    SettingBinding {
        id: binding
        onLoad: box.default_value = Entries.label_of(root.entries, binding.value())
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
    DropdownBox {
        id: box
        objectName: "dropdown"
        x: root.label_width
        width: root.width - root.label_width
        height: 28
        anchors.verticalCenter: parent.verticalCenter
        values: root.entries.map(e => e.label)
        Accessible.description: label.text
        opacity: enabled ? 1 : 0.45
        onTextChanged: if (text !== "") binding.save_value(Entries.value_of(root.entries, text))
    }
}
