import QtQuick
import QtQuick.Window
import Zorvane.Launcher

// The self-updater's window shell: small, borderless, not resizable. Its
// content is the updater's main widget (layouts/UpdaterMainWidget.qml) when
// the community's resources have one.
Window {
    id: root
    objectName: "updater_window"
    width: 400
    height: 150
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: 150
    maximumHeight: 150
    flags: Qt.Window | Qt.FramelessWindowHint
    visible: true
    title: app.title
    color: "#101418"

    Loader {
        objectName: "updater_main_widget_loader"
        anchors.fill: parent
        source: app.main_widget_source
    }

    Text {
        objectName: "updater_status"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: app.main_widget_source.toString() === ""
        anchors.centerIn: parent
        color: "#ffffff"
        text: "Updating " + app.old_executable
        width: parent.width - 20
        elide: Text.ElideMiddle
        horizontalAlignment: Text.AlignHCenter
    }
}
