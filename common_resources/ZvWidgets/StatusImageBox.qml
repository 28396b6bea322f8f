import QtQuick
import Zorvane.Launcher

// Shows the image of a StatusImage (`state`), animated when it is a frame set.
Item {
    id: root
    property StatusImage state: null
    implicitWidth: 40
    implicitHeight: 40
    FrameImage {
        objectName: "status_image_picture"
        anchors.fill: parent
        visible: root.state !== null && root.state.image_shown
        source: root.state ? root.state.source : ""
        anim_delay: root.state ? root.state.anim_delay : 0.05
    }
}
