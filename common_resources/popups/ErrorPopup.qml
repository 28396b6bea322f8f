import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorvane.Launcher

// A failure: the message above, the copyable details below (put on the
// clipboard as soon as the popup shows), and "Ok".
ChainedPopup {
    id: root
    objectName: "error_popup"
    property string message: Popups.default_error_message
    property var details: null
    property bool label_markup: true
    property bool auto_dismiss: false
    readonly property bool has_details: details !== null && details !== undefined
                                        && String(details) !== ""

    title: Popups.popup_title
    width: 600
    height: 500
    follow_content: false
    closePolicy: auto_dismiss ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
                              : Popup.NoAutoClose

    // Copied when the popup shows, so that with several errors queued the
    // clipboard holds the details of the one on screen.
    onAboutToShow: {
        if (has_details)
            Popups.copy_to_clipboard(String(details))
    }

    contentItem: ColumnLayout {
        spacing: 8
        Text {
            objectName: "error_message"
            Accessible.role: Accessible.StaticText
            Accessible.name: root.label_markup ? Popups.plain_text(root.message) : root.message
            Layout.fillWidth: true
            Layout.preferredWidth: 550
            Layout.maximumWidth: 550
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: root.has_details ? (root.availableHeight - 48) * 0.3 : -1
            Layout.fillHeight: !root.has_details
            text: root.label_markup ? Popups.rich_text(root.message) : Popups.escaped(root.message)
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: root.text_color
            linkColor: "#3572B0"
            onLinkActivated: link => Popups.open_link(link)
        }
        Loader {
            objectName: "error_details_box"
            active: root.has_details
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: (root.availableHeight - 48) * 0.7
            Layout.fillHeight: true
            sourceComponent: ScrollView {
                clip: true
                ScrollBar.vertical: ScrollBar {
                    width: 12
                    policy: ScrollBar.AsNeeded
                    contentItem: Rectangle {
                        implicitWidth: 12
                        radius: 3
                        color: parent.active ? "#C0C0C0" : Qt.rgba(0.5, 0.5, 0.5, 0.7)
                    }
                }
                TextArea {
                    objectName: "error_details"
                    Accessible.name: "Error details"
                    Accessible.description: "The text to copy into a bug report"
                    text: root.has_details ? String(root.details) : ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextArea.WrapAnywhere
                    color: root.text_color
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 12
                    background: Rectangle { color: "#11171C" }
                }
            }
        }
        Button {
            objectName: "ok_button"
            Accessible.onPressAction: if (enabled && visible) clicked()
            visible: !root.auto_dismiss
            text: "Ok"
            Layout.preferredWidth: 150
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignHCenter
            onClicked: root.close()
        }
    }
}
