import QtQuick
import QtQuick.Dialogs
import Zorvane.Launcher

// The dialogs of FileChooserView: the system's folder or file dialog for
// the open chooser, and the box that shows its refusal.
Item {
    id: root
    property FileChooser chooser: null

    FolderDialog {
        id: folder_dialog
        objectName: "folder_dialog"
        title: root.chooser ? root.chooser.title : ""
        currentFolder: root.chooser ? "file://" + root.chooser.path : ""
        onAccepted: root.chooser.dialog_accepted(selectedFolder)
        onRejected: root.chooser.dialog_canceled()
    }
    FileDialog {
        id: file_dialog
        title: root.chooser ? root.chooser.title : ""
        currentFolder: root.chooser ? "file://" + root.chooser.path : ""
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
