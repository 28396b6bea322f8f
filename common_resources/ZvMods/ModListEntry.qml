import QtQuick
import Zorvane.Launcher
import ZvSettings

// One row of a mod list: the mod's names, where it lives (mod_location),
// the busy indicator while it is being linked (status_image), the folder
// button and, for an optional mod, its tick box. `row` (ModListRow) holds
// the state.
Rectangle {
    id: root
    property ModListRow row: null
    property string loader_source: ""
    objectName: row ? "mod_entry_" + row.name : "mod_entry"
    height: 50
    color: row ? row.color : "black"
    Accessible.role: Accessible.ListItem
    Accessible.name: row ? row.name + ": " + row.status : ""

    ZvCheckBox {
        id: selection
        objectName: "mod_selection"
        visible: root.row !== null && root.row.optional
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        checked: root.row !== null && root.row.selected
        text: ""
        Accessible.name: root.row ? "Use " + root.row.name : ""
        onToggled: root.row.set_mod_selection(checked)
    }
    Column {
        anchors.left: selection.visible ? selection.right : parent.left
        anchors.leftMargin: 8
        anchors.right: status_image.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "mod_name"
            width: parent.width
            // Plain text: names from the master server stay text.
            textFormat: Text.PlainText
            text: root.row ? root.row.name + (root.row.optional ? "  (optional)" : "") : ""
            color: "#EAF2F7"
            font.bold: true
            font.pixelSize: 13
            elide: Text.ElideRight
        }
        Text {
            objectName: "mod_location"
            width: parent.width
            textFormat: Text.PlainText
            text: root.row ? root.row.status : ""
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 11
            elide: Text.ElideMiddle
        }
    }
    FrameImage {
        id: status_image
        objectName: "status_image"
        anchors.right: folder.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        opacity: 1
        visible: root.row !== null && root.row.busy
        source: visible ? root.loader_source : ""
        anim_delay: 0.05
    }
    FolderIcon {
        id: folder
        objectName: "select_dir_button"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        enabled: root.row !== null && !root.row.busy
        tooltip: "Select the mod's location on your disk"
        accessible_name: root.row ? "Select the location of " + root.row.name : tooltip
        onClicked: root.row.select_dir()
    }
}
