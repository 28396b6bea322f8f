import QtQuick
import Zorvane.Launcher

// The rows of a mod list, one under the other without spacing; as high as
// its rows together.
Column {
    id: root
    property ModListController list: null
    spacing: 0
    Repeater {
        model: root.list ? root.list.entries : []
        ModListEntry {
            width: root.width
            row: modelData
            loader_source: root.list ? root.list.loader_source : ""
        }
    }
}
