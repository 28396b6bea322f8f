import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorvane.Launcher
import ZvWidgets

// A mod list in a scroll view, greyed out while the list is disabled. It
// also shows the list's two questions at once, above any dialog: the
// deletion warning before a folder with other contents is linked, and the
// error of a failed link.
Item {
    id: root
    objectName: "mods_list_scrolled"
    property ModListController list: null
    property color color_odd: Qt.rgba(0, 0, 0, 0.35)
    property color color_even: Qt.rgba(0, 0, 0, 0.18)
    implicitHeight: inner.height
    enabled: list !== null && list.enabled
    opacity: enabled ? 1 : 0.5
    clip: true

    Binding { target: root.list; property: "color_odd"; value: root.color_odd; when: root.list !== null }
    Binding { target: root.list; property: "color_even"; value: root.color_even; when: root.list !== null }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: inner.height
        boundsBehavior: Flickable.StopAtBounds
        ModList {
            id: inner
            objectName: "mod_list_rows"
            width: scroll.width - 8
            list: root.list
        }
    }
    ThemedScrollBar {
        flickable: scroll
        anchors.right: parent.right
        height: parent.height
        visible: inner.height > root.height
    }

    component Question: Popup {
        id: question
        property string text: ""
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 560
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 16
        background: Rectangle { color: "#F0141C24"; radius: 6; border.color: Qt.rgba(1, 1, 1, 0.15) }
    }

    Question {
        id: confirmation
        objectName: "link_confirmation"
        visible: root.list !== null && root.list.confirmation_text !== ""
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                objectName: "confirmation_text"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.list ? root.list.confirmation_text : ""
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: "#EAF2F7"
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 40
                Button {
                    objectName: "confirm_link_button"
                    text: "Link it anyway"
                    Accessible.onPressAction: if (enabled && visible) clicked()
                    onClicked: root.list.confirm(true)
                }
                Button {
                    objectName: "cancel_link_button"
                    text: "Cancel"
                    Accessible.onPressAction: if (enabled && visible) clicked()
                    onClicked: root.list.confirm(false)
                }
            }
        }
    }
    Question {
        id: failure
        objectName: "link_error"
        visible: root.list !== null && (root.list.error_text !== "" || root.list.error_details !== "")
        contentItem: ColumnLayout {
            spacing: 10
            Text {
                objectName: "link_error_text"
                Layout.fillWidth: true
                // Task messages carry markup, as in every error popup.
                readonly property string message: root.list ? root.list.error_text : ""
                text: Popups.rich_text(message)
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: "#EAF2F7"
                linkColor: "#3572B0"
                onLinkActivated: link => Popups.open_link(link)
                Accessible.role: Accessible.AlertMessage
                Accessible.name: Popups.plain_text(message)
            }
            TextArea {
                objectName: "link_error_details"
                Layout.fillWidth: true
                Layout.preferredHeight: 120
                visible: text !== ""
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: root.list ? root.list.error_details : ""
                color: "#C8D4DC"
                font.pixelSize: 11
            }
            Button {
                objectName: "link_error_ok"
                Layout.alignment: Qt.AlignHCenter
                text: "Ok"
                Accessible.onPressAction: if (enabled && visible) clicked()
                onClicked: root.list.dismiss_error()
            }
        }
    }
}
