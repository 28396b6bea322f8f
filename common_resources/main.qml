import QtQuick
import QtQuick.Window
import Zorvane.Launcher

Window {
    id: root
    objectName: "launcher_window"
    width: 1000
    height: 666
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: true
    title: app.title
    color: "#101418"
}
