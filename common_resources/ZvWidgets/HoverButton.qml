import QtQuick
import QtQuick.Templates as T
import Zorvane.Launcher

// A button that knows when the pointer is over its visible part. Its state
// (text, enabled, colours) lives in `logic`, which a controller may own.
// It draws everything itself, so it is built on the unstyled template: the
// launcher window needs no Controls style to come up.
T.Button {
    id: root
    property HoverButtonLogic logic: HoverButtonLogic {}
    property real radius: 4
    property real font_size: 15
    property bool bold: true
    property color border_color: "transparent"
    readonly property bool mouse_hover: hover.mouse_hover

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 6
    horizontalPadding: 8

    text: logic.text
    enabled: logic.enabled
    hoverEnabled: false
    font.pixelSize: font_size
    font.bold: bold
    font.family: Theme.font_family

    HoverBehavior { id: hover; target: root }
    Binding { target: root.logic; property: "mouse_hover"; value: hover.mouse_hover }
    Connections {
        target: root.logic
        function onHover_sound() {
            if (typeof app !== "undefined" && app && app.play_sound)
                app.play_sound("hover")
        }
    }

    contentItem: Text {
        text: root.text
        font: root.font
        color: root.enabled ? root.logic.text_color : Theme.text_dim
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: root.radius
        color: root.logic.background_color
        border.color: root.border_color
        border.width: root.border_color.a > 0 ? 1 : 0
    }
}
