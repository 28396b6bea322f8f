import QtQuick
import Zorvane.Launcher
import ZvWidgets

// The launcher window's root: the background picture with its fade-in layer
// and the screen manager. Needs the context objects main_widget_controller
// and install_screen_controller.
Item {
    id: main_widget
    objectName: "main_widget"
    width: 1000
    height: 666

    // True once the first picture is decoded (or there is none). The
    // controller has the picture decoded from the moment it chose it, beside
    // the building of the screens (its first source is a preloaded address),
    // and the window shows itself only then, so that its first frame has the
    // picture. The two pictures are declared last (drawn first, by their z).
    property bool ready: false
    function background_settled(status) {
        if (status !== Image.Loading)
            ready = true
    }

    // Shows one screen at a time, by `currentIndex`.
    Item {
        id: screen_manager
        objectName: "screen_manager"
        anchors.fill: parent
        property int currentIndex: main_widget_controller.current_screen === "pref_screen" ? 1 : 0
        InstallScreen {
            objectName: "install_screen"
            controller: install_screen_controller
            anchors.fill: parent
            visible: screen_manager.currentIndex === 0
        }
        PrefScreen {
            objectName: "pref_screen"
            anchors.fill: parent
            visible: screen_manager.currentIndex === 1
        }
    }

    FileChooserView {}

    Image {
        objectName: "background"
        z: -2
        anchors.fill: parent
        source: main_widget_controller.background_source
        fillMode: Image.PreserveAspectCrop
        // Later pictures replace the shown one at the end of a fade and must
        // not leave a blank frame: only the first is loaded in the background.
        asynchronous: !main_widget.ready
        cache: false
        onStatusChanged: main_widget.background_settled(status)
        Component.onCompleted: main_widget.background_settled(status)
    }
    Image {
        objectName: "background_new"
        z: -1
        anchors.fill: parent
        source: main_widget_controller.background_new_source
        opacity: main_widget_controller.background_new_opacity
        fillMode: Image.PreserveAspectCrop
        cache: false
    }
}
