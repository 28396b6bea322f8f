import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorvane.Launcher
import ZvWidgets

// A copy of a mod found on the disk: copy it into the mod directory, use it
// where it is, or skip it. `logic` (ModReuseBoxLogic) holds the answers.
ChainedPopup {
    id: root
    objectName: "mod_reuse_box"
    property ModReuseBoxLogic logic: null
    // Tells dialogs of the same mod apart in the chain.
    property var dialog_id: 0

    title: ""
    // No title: no title bar either.
    header: null
    width: 600
    height: 220
    follow_content: false
    closePolicy: Popup.NoAutoClose

    Connections {
        target: root.logic
        function onClose_requested() { root.close() }
    }

    contentItem: ColumnLayout {
        spacing: 6
        Text {
            objectName: "reuse_message"
            Accessible.role: Accessible.StaticText
            Accessible.name: text.replace(/<[^>]*>/g, "")
            Layout.fillWidth: true
            Layout.preferredWidth: 570
            Layout.fillHeight: true
            text: root.logic ? root.logic.message : ""
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: root.text_color
        }
        DropdownBox {
            id: locations
            objectName: "reuse_locations"
            Layout.fillWidth: true
            values: root.logic ? root.logic.locations : []
            default_value: root.logic && root.logic.locations.length > 0 ? root.logic.locations[0] : ""
        }
        Item { Layout.preferredHeight: 8 }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 50
            Repeater {
                model: [
                    { name: "copy_button", label: "Copy it", action: "copy",
                      bubble: "Create a local copy of the mod and only download\nthe missing files (faster, takes additional space)." },
                    { name: "use_button", label: "Use it", action: "use",
                      bubble: "Use the mod where it is: the mod directory points to that location.\nFiles there that do not belong to the mod will be removed." },
                    { name: "skip_button", label: "Skip", action: "ignore",
                      bubble: "Do not use the location(s) above.\nYou can search for this mod in\nanother location later." }
                ]
                Button {
                    objectName: modelData.name
                    text: modelData.label
                    Accessible.onPressAction: if (enabled && visible) clicked()
                    Layout.preferredWidth: 100
                    Layout.preferredHeight: 30
                    ToolTip.visible: hovered
                    ToolTip.text: modelData.bubble
                    onClicked: root.logic.choose(modelData.action, locations.text)
                }
            }
        }
    }
}
