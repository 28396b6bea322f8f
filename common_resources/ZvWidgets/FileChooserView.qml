import QtQuick
import QtQuick.Templates as T
import Zorvane.Launcher

// Presents the open FileChooser: a modal view of zero size that keeps the
// player from the rest of the window, the system's dialog, and the box that
// shows a refusal before the dialog comes again. The dialogs (and the
// QtQuick.Dialogs module) load when the first chooser opens.
Item {
    id: root
    property FileChooser chooser: FileChooserHub.current
    anchors.fill: parent

    T.Popup {
        objectName: "file_chooser_modal"
        modal: true
        closePolicy: T.Popup.NoAutoClose
        width: 0
        height: 0
        padding: 0
        background: Item {}
        // The dimming a styled modal popup gives the window behind it.
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
        visible: root.chooser !== null && root.chooser.is_open
    }
    Loader {
        id: dialogs
        objectName: "file_chooser_dialogs"
        // Once loaded, the dialogs stay for the next chooser.
        property bool needed: false
        active: needed
        source: Qt.resolvedUrl("FileChooserDialogs.qml")
        onLoaded: item.chooser = Qt.binding(() => root.chooser)
    }
    function load_dialogs() {
        if (chooser !== null)
            dialogs.needed = true
    }
    onChooserChanged: load_dialogs()
    Component.onCompleted: load_dialogs()
}
