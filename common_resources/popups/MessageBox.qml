import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorvane.Launcher

// A message for the player, with an optional "Ok". on_dismiss (a function,
// or dismiss_handler from C++) is asked on every dismissal; answering true
// keeps the popup open.
ChainedPopup {
    id: root
    objectName: "message_popup"
    property string text: ""
    property bool markup: false
    property var on_dismiss: null
    property QtObject dismiss_handler: null
    property bool hide_button: false
    property bool auto_dismiss: true

    title: Popups.message_title
    width: 600
    height: 500
    follow_content: false
    // Dismissal goes through dismiss(), which may refuse it.
    closePolicy: Popup.NoAutoClose

    // Returns whether the popup closed.
    function dismiss() {
        if (dismiss_handler && dismiss_handler.keep_open())
            return false
        if (typeof on_dismiss === "function" && on_dismiss(root) === true)
            return false
        close()
        return true
    }

    Connections {
        target: root.opened && root.auto_dismiss ? root.Overlay.overlay : null
        function onPressed() { root.dismiss() }
    }

    contentItem: ColumnLayout {
        spacing: 8
        focus: true
        Keys.onEscapePressed: if (root.auto_dismiss) root.dismiss()
        Text {
            objectName: "message_text"
            Accessible.role: Accessible.StaticText
            Accessible.name: root.markup ? Popups.plain_text(root.text) : root.text
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: root.availableHeight * 0.8
            text: root.markup ? Popups.rich_text(root.text) : Popups.escaped(root.text)
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: root.text_color
            linkColor: "#3572B0"
            onLinkActivated: link => Popups.open_link(link)
        }
        Button {
            objectName: "ok_button"
            Accessible.onPressAction: if (enabled && visible) clicked()
            visible: !root.hide_button
            text: "Ok"
            Layout.fillWidth: true
            Layout.preferredHeight: root.availableHeight * 0.2
            onClicked: root.dismiss()
        }
    }
}
