import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorvane.Launcher
import ZvMods

// Mods still missing after the preparation: download them, or search a
// folder for all of them at once. `logic` (ModSearchBoxLogic) holds the
// answers.
ChainedPopup {
    id: root
    objectName: "mod_search_box"
    property ModSearchBoxLogic logic: null
    property var dialog_id: 0

    title: ""
    // No title: no title bar either.
    header: null
    width: 600
    // The text, the list (scrolled beyond six rows) and the buttons.
    height: 170 + Math.min(300, 50 * (logic ? logic.mod_list.entries.length : 0))
    follow_content: false
    closePolicy: Popup.NoAutoClose

    Connections {
        target: root.logic
        function onClose_requested() { root.close() }
    }

    contentItem: ColumnLayout {
        spacing: 8
        Text {
            objectName: "search_explanation"
            Layout.fillWidth: true
            text: "The mods below are not on your disk yet.\n"
                  + "If you already have them somewhere, search that location, or give a mod its folder\n"
                  + "with its folder button. Otherwise they will be downloaded."
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: root.text_color
        }
        ModListScrolled {
            id: modlist
            objectName: "modlist"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(300, implicitHeight)
            list: root.logic ? root.logic.mod_list : null
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 50
            Button {
                objectName: "search_button"
                text: "Search"
                Accessible.onPressAction: if (enabled && visible) clicked()
                Layout.preferredWidth: 160
                Layout.preferredHeight: 30
                // Not while a mod of the list is being linked.
                enabled: root.logic !== null && !root.logic.busy
                ToolTip.visible: hovered
                ToolTip.text: "Select a location to search for all the missing mods at once."
                onClicked: root.logic.search()
            }
            Button {
                objectName: "continue_button"
                text: root.logic ? root.logic.continue_label : ""
                Accessible.onPressAction: if (enabled && visible) clicked()
                Layout.preferredWidth: 160
                Layout.preferredHeight: 30
                enabled: root.logic !== null && !root.logic.busy
                onClicked: root.logic.continue_download()
            }
        }
    }
}
