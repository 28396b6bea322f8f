import QtQuick
import Zorvane.Launcher

// Presents the open FileChooser: a modal view that keeps the player from the
// rest of the window, the system's dialog, and the box that shows a refusal
// before the dialog comes again. All of them (and the QtQuick.Dialogs and
// Templates modules) load when the first chooser opens, so that the window
// comes up without them.
Item {
    id: root
    property FileChooser chooser: FileChooserHub.current
    anchors.fill: parent

    Loader {
        id: dialogs
        objectName: "file_chooser_dialogs"
        // Once loaded, the dialogs stay for the next chooser.
        property bool needed: false
        active: needed
        source: Qt.resolvedUrl("FileChooserDialogs.qml")
        onLoaded: item.chooser = Qt.binding(() => root.chooser)
        onStatusChanged: root.report_failure()
    }
    function load_dialogs() {
        if (chooser !== null)
            dialogs.needed = true
        report_failure()
    }
    // Without its dialogs an open chooser could never close.
    function report_failure() {
        if (dialogs.status === Loader.Error && chooser !== null)
            chooser.dialogs_failed("cannot load " + dialogs.source)
    }
    onChooserChanged: load_dialogs()
    Component.onCompleted: load_dialogs()
}
