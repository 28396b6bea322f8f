import QtQuick
import Zorvane.Launcher

// Shows the image of a StatusImage (`status`), animated when it is a frame set.
Item {
    id: root
    property StatusImage status: null
    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.Graphic
    Accessible.name: root.status && root.status.loaded_image_name === "attention" ? "Attention" : "Loading"
    Accessible.ignored: !(root.status && root.status.image_shown)
    FrameImage {
        objectName: "status_image_picture"
        anchors.fill: parent
        visible: root.status !== null && root.status.image_shown
        source: root.status ? root.status.source : ""
        anim_delay: root.status ? root.status.anim_delay : 0.05
    }
}
