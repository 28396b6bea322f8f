import QtQuick
import QtQuick.Controls
import Zorvane.Launcher

// A themed popup whose height follows its content: the content's height
// plus the decoration (title, separator, paddings), measured once as the
// difference between the popup's and the content's height after the first
// layout.
ThemedPopup {
    id: root
    // Popups with a fixed size turn this off.
    property bool follow_content: true
    readonly property VResizeLogic vresize: VResizeLogic {}

    function update_vertical_size() {
        if (!vresize.measure(root.height, contentItem ? contentItem.height : root.height)) {
            Qt.callLater(update_vertical_size)
            return
        }
        if (follow_content && contentItem) {
            var h = vresize.height_for(contentItem.implicitHeight)
            if (h >= 0)
                root.height = h
        }
    }

    onOpened: if (follow_content) update_vertical_size()
    readonly property real content_height: contentItem ? contentItem.implicitHeight : 0
    onContent_heightChanged: if (follow_content && opened) update_vertical_size()
}
