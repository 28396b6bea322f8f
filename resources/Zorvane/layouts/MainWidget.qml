import QtQuick
import QtQuick.Layouts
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

    Image {
        objectName: "background"
        anchors.fill: parent
        source: main_widget_controller.background_source
        fillMode: Image.PreserveAspectCrop
        asynchronous: false
        cache: false
    }
    Image {
        objectName: "background_new"
        anchors.fill: parent
        source: main_widget_controller.background_new_source
        opacity: main_widget_controller.background_new_opacity
        fillMode: Image.PreserveAspectCrop
        cache: false
    }

    StackLayout {
        id: screen_manager
        objectName: "screen_manager"
        anchors.fill: parent
        currentIndex: main_widget_controller.current_screen === "pref_screen" ? 1 : 0
        InstallScreen { objectName: "install_screen"; controller: install_screen_controller }
        PrefScreen { objectName: "pref_screen" }
    }

    FileChooserView {}
}
