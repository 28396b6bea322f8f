import QtQuick

// A thin vertical scroll bar in the launcher's colours for `flickable`,
// shown while it can scroll. Place it over the view's right edge; its
// handle can be dragged and a press beside the handle pages towards it.
Item {
    id: root
    property Flickable flickable: null
    property real minimumSize: 0.1
    readonly property real size: flickable ? Math.min(1.0, flickable.visibleArea.heightRatio) : 1.0
    readonly property real position: flickable ? flickable.visibleArea.yPosition : 0.0
    readonly property bool pressed: handle_mouse.pressed
    readonly property real padding: 1

    implicitWidth: 6
    width: implicitWidth
    visible: flickable !== null && size < 1.0

    readonly property real handle_size: Math.max(minimumSize, size)
    readonly property real track_length: height - 2 * padding

    function scroll_to(fraction) {
        const f = flickable
        const range = f.contentHeight - f.height
        if (range <= 0)
            return
        f.contentY = f.originY + Math.max(0, Math.min(1, fraction)) * range
    }

    MouseArea {
        anchors.fill: parent
        onPressed: (mouse) => {
            const step = mouse.y < handle.y ? -root.flickable.height : root.flickable.height
            root.flickable.contentY = Math.max(root.flickable.originY,
                Math.min(root.flickable.originY + root.flickable.contentHeight - root.flickable.height,
                         root.flickable.contentY + step))
        }
    }
    Rectangle {
        id: handle
        x: root.padding
        y: root.padding + Math.max(0, Math.min(1 - root.handle_size, root.position * (1 - root.handle_size) / Math.max(1e-9, 1 - root.size))) * root.track_length
        width: root.width - 2 * root.padding
        height: root.handle_size * root.track_length
        radius: width / 2
        color: root.pressed ? Theme.accent_solid : Qt.rgba(1, 1, 1, 0.3)
        MouseArea {
            id: handle_mouse
            anchors.fill: parent
            property real grab: 0
            onPressed: (mouse) => { grab = mouse.y }
            onPositionChanged: (mouse) => {
                if (!pressed)
                    return
                const top = handle.y + mouse.y - grab - root.padding
                const free = root.track_length * (1 - root.handle_size)
                if (free > 0)
                    root.scroll_to(top / free)
            }
        }
    }
}
