import QtQuick
import Zorvane.Launcher

// A button that knows when the pointer is over its visible part. Its state
// (text, enabled, colours) lives in `logic`, which a controller may own.
// It draws everything itself from plain items, so the launcher window needs
// no Controls module (nor its templates) to come up.
Item {
    id: root
    property HoverButtonLogic logic: HoverButtonLogic {}
    property real radius: 4
    property real font_size: 15
    property bool bold: true
    property color border_color: "transparent"
    readonly property bool mouse_hover: hover.mouse_hover

    // What a button offers its users: its text and font, press state and
    // signals, and the two items it draws (replaceable, like a control's).
    property string text: logic.text
    property font font: Qt.font({ pixelSize: root.font_size, bold: root.bold, family: Theme.font_family })
    property real padding: 6
    property real horizontalPadding: 8
    readonly property bool pressed: mouse.pressed && mouse.containsMouse
    readonly property bool down: pressed
    signal released()
    signal clicked()
    signal canceled()

    property Item contentItem: Text {
        text: root.text
        font: root.font
        color: root.enabled ? root.logic.text_color : Theme.text_dim
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    property Item background: Rectangle {
        radius: root.radius
        color: root.logic.background_color
        border.color: root.border_color
        border.width: root.border_color.a > 0 ? 1 : 0
    }

    implicitWidth: Math.max(background ? background.implicitWidth : 0,
                            (contentItem ? contentItem.implicitWidth : 0) + 2 * horizontalPadding)
    implicitHeight: Math.max(background ? background.implicitHeight : 0,
                             (contentItem ? contentItem.implicitHeight : 0) + 2 * padding)
    enabled: logic.enabled
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.focusable: true
    Accessible.onPressAction: if (root.enabled && root.visible) { root.released(); root.clicked() }

    function place_background() {
        if (!background)
            return
        background.parent = root
        background.z = -1
        background.x = 0
        background.y = 0
        background.width = Qt.binding(() => root.width)
        background.height = Qt.binding(() => root.height)
    }
    function place_content() {
        if (!contentItem)
            return
        contentItem.parent = root
        contentItem.x = Qt.binding(() => root.horizontalPadding)
        contentItem.y = Qt.binding(() => root.padding)
        contentItem.width = Qt.binding(() => Math.max(0, root.width - 2 * root.horizontalPadding))
        contentItem.height = Qt.binding(() => Math.max(0, root.height - 2 * root.padding))
    }
    onBackgroundChanged: place_background()
    onContentItemChanged: place_content()
    Component.onCompleted: {
        place_background()
        place_content()
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        // Hover is followed by HoverBehavior (the visible part only).
        hoverEnabled: false
        onReleased: {
            if (containsMouse) {
                root.released()
                root.clicked()
            } else {
                root.canceled()
            }
        }
        onCanceled: root.canceled()
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space && !event.isAutoRepeat) {
            event.accepted = true
        }
    }
    Keys.onReleased: (event) => {
        if (event.key === Qt.Key_Space && !event.isAutoRepeat) {
            event.accepted = true
            root.released()
            root.clicked()
        }
    }

    HoverBehavior { id: hover; target: root }
    Binding { target: root.logic; property: "mouse_hover"; value: hover.mouse_hover }
    Connections {
        target: root.logic
        function onHover_sound() {
            if (typeof app !== "undefined" && app && app.play_sound)
                app.play_sound("hover")
        }
    }
}
