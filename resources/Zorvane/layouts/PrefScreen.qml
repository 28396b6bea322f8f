import QtQuick
import ZvWidgets

// The preferences screen. Its content (and the input controls it needs)
// loads the first time the screen is shown, so that the window comes up
// without them.
Item {
    id: pref_screen
    property bool shown_once: false
    onVisibleChanged: if (visible) shown_once = true

    Rectangle {
        anchors.fill: parent
        color: Theme.panel
    }
    Text {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 32
        text: "PREFERENCES"
        Accessible.role: Accessible.Heading
        Accessible.name: text
        color: Theme.text
        font.pixelSize: 26
        font.bold: true
        font.letterSpacing: 3
        font.family: Theme.font_family
    }
    HoverButton {
        objectName: "pref_back_button"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 28
        width: 120
        height: 36
        logic.text: "BACK"
        logic.bgcolor_normal: Qt.rgba(1, 1, 1, 0.06)
        logic.bgcolor_hover: Theme.selection
        border_color: Theme.panel_edge
        onReleased: main_widget_controller.current_screen = "install_screen"
    }
    Loader {
        objectName: "pref_content_loader"
        anchors.fill: parent
        anchors.topMargin: 84
        active: pref_screen.shown_once && typeof pref_screen_controller !== "undefined" && pref_screen_controller !== null
        source: Qt.resolvedUrl("PrefScreenContent.qml")
    }
}
