import QtQuick
import QtQuick.Window
import Zorvane.Launcher

// The launcher window's shell. Its content is the main widget, a layout of
// the community's resources (layouts/MainWidget.qml).
Window {
    id: root
    objectName: "launcher_window"
    width: 1000
    height: 666
    minimumWidth: 1000
    maximumWidth: 1000
    minimumHeight: 666
    maximumHeight: 666
    // Shown once the main widget is complete (see its `ready`), so that the
    // first frame is the finished window.
    visible: main_widget_loader.status !== Loader.Loading
             && (main_widget_loader.item === null || main_widget_loader.item.ready !== false)
    title: app.title
    color: "#101418"

    Loader {
        id: main_widget_loader
        objectName: "main_widget_loader"
        anchors.fill: parent
        source: app.main_widget_source
    }
}
