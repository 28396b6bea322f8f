import QtQuick
import Zorvane.Launcher

// The game servers with their live status, from the server list controller
// `list`: a refresh row first (seen only while the pointer is over the
// list), then one row per server whose button shows the server's name and
// status and, forced hovered, marks the selected one.
Item {
    id: root
    property ServerListScrolled list: null
    // Rows, the refresh row included.
    readonly property int count: rows.count + 1
    readonly property real row_height: 36

    Accessible.role: Accessible.List
    Accessible.name: "Modpacks"
    Accessible.description: list ? list.text : ""

    HoverHandler { id: hover }
    Binding { target: root.list; property: "mouse_over"; value: hover.hovered; when: root.list !== null }

    Flickable {
        id: flick
        anchors.fill: parent
        // Folded away, status changes draw nothing.
        visible: root.height > 0
        clip: true
        contentWidth: width
        contentHeight: servers_list.height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: servers_list
            objectName: "servers_list"
            width: flick.width
            spacing: 2

            Item {
                objectName: "server_list_refresh"
                width: servers_list.width
                height: root.row_height
                opacity: root.list ? root.list.refresh_opacity : 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
                HoverButton {
                    objectName: "contents"
                    anchors.fill: parent
                    logic: root.list ? root.list.refresh : null
                    font_size: 11
                    Accessible.name: "Refresh the servers' status"
                    Accessible.ignored: root.height < 1
                    Component.onCompleted: {
                        logic.bgcolor_normal = Qt.rgba(0.02, 0.04, 0.06, 0.92)
                        logic.bgcolor_hover = Theme.selection
                        logic.color_normal = Theme.text_dim
                    }
                    onReleased: root.list.query_servers()
                }
            }

            Repeater {
                id: rows
                model: root.list ? root.list.rows : null
                delegate: Item {
                    id: entry
                    objectName: "server_list_entry"
                    required property int index
                    required property string name
                    required property string players
                    required property bool selected
                    width: servers_list.width
                    height: root.row_height

                    HoverButton {
                        id: contents
                        objectName: "contents"
                        anchors.fill: parent
                        font_size: 14
                        bold: entry.selected
                        logic.force_hover: entry.selected
                        Accessible.role: Accessible.ListItem
                        Accessible.name: entry.name
                        Accessible.description: entry.players === "" ? "online" : entry.players
                        Accessible.selectable: true
                        Accessible.selected: entry.selected
                        Accessible.ignored: root.height < 1
                        Component.onCompleted: {
                            logic.bgcolor_normal = Qt.rgba(0.02, 0.04, 0.06, 0.92)
                            logic.bgcolor_hover = Theme.selection
                        }
                        onReleased: root.list.selection_changed(entry.index)
                        contentItem: Item {
                            // Answered (empty status), down, or not known yet.
                            Rectangle {
                                id: dot
                                width: 8
                                height: 8
                                radius: 4
                                anchors.verticalCenter: parent.verticalCenter
                                color: entry.players === "" ? "#4CC38A" : entry.players === "-/-" ? "#D9534F" : Theme.text_dim
                            }
                            Text {
                                objectName: "server_name"
                                anchors.left: dot.right
                                anchors.leftMargin: 8
                                anchors.right: server_players.left
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.name
                                font: contents.font
                                color: contents.enabled ? contents.logic.text_color : Theme.text_dim
                                elide: Text.ElideRight
                            }
                            Text {
                                id: server_players
                                objectName: "server_players"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.players
                                font.pixelSize: 12
                                font.family: Theme.font_family
                                color: Theme.text_dim
                            }
                        }
                    }
                }
            }
        }
    }
    ThemedScrollBar {
        flickable: flick
        anchors.right: parent.right
        height: parent.height
        z: 1
    }
}
