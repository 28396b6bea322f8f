import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorvane.Launcher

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
    height: Math.min(560, 230 + 44 * (logic ? logic.mods.length : 0))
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
                  + "If you already have them somewhere, search that location and they will be reused.\n"
                  + "Otherwise they will be downloaded."
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: root.text_color
        }
        ListView {
            id: modlist
            objectName: "modlist"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.logic ? root.logic.mods : []
            delegate: Rectangle {
                width: modlist.width
                height: 44
                color: index % 2 === 0 ? Qt.rgba(0, 0, 0, 0.35) : Qt.rgba(0, 0, 0, 0.2)
                Column {
                    anchors.fill: parent
                    anchors.margins: 4
                    Text {
                        objectName: "mod_name"
                        // Plain text: folder names from the master server stay text.
                        textFormat: Text.PlainText
                        text: modelData.name + (modelData.optional ? "  (optional)" : "")
                        color: root.text_color
                        font.bold: true
                        elide: Text.ElideRight
                        width: parent.width
                    }
                    Text {
                        objectName: "mod_location"
                        textFormat: Text.PlainText
                        text: modelData.status
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pixelSize: 12
                    }
                }
            }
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
                onClicked: root.logic.continue_download()
            }
        }
    }
}
