import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Zorvane.Launcher

// The dialogs of FileChooserView: a modal view of zero size that keeps the
// player from the rest of the window while the chooser is open, the
// system's folder or file dialog for the open chooser, and the box that
// shows its refusal.
Item {
    id: root
    property FileChooser chooser: null

    T.Popup {
        objectName: "file_chooser_modal"
        modal: true
        closePolicy: T.Popup.NoAutoClose
        // Below the dialogs, whichever opens first.
        z: -1
        width: 0
        height: 0
        padding: 0
        background: Item {}
        // The dimming a styled modal popup gives the window behind it.
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
        visible: root.chooser !== null && root.chooser.is_open
    }

    FolderDialog {
        id: folder_dialog
        objectName: "folder_dialog"
        title: root.chooser ? root.chooser.title : ""
        currentFolder: root.chooser ? root.chooser.folder_url : ""
        onAccepted: root.chooser.dialog_accepted(selectedFolder)
        onRejected: root.chooser.dialog_canceled()
    }
    FileDialog {
        id: file_dialog
        title: root.chooser ? root.chooser.title : ""
        currentFolder: root.chooser ? root.chooser.folder_url : ""
        nameFilters: root.chooser ? root.chooser.name_filters : []
        onAccepted: root.chooser.dialog_accepted(selectedFile)
        onRejected: root.chooser.dialog_canceled()
    }
    MessageDialog {
        id: refusal_box
        title: "Error"
        text: root.chooser ? root.chooser.refusal : ""
        buttons: MessageDialog.Ok
        onAccepted: root.chooser.refusal_closed()
        onRejected: root.chooser.refusal_closed()
    }
    function follow() {
        if (!root.chooser)
            return
        if (root.chooser.dialog_shown)
            (root.chooser.select_dir ? folder_dialog : file_dialog).open()
        else if (root.chooser.refusal.length > 0)
            refusal_box.open()
    }
    onChooserChanged: follow()
    Connections {
        target: root.chooser
        function onState_changed() { root.follow() }
    }
}
