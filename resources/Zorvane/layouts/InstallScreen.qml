import QtQuick
import Zorvane.Launcher
import ZvWidgets

// The screen the player sees almost all the time: news, the chosen server,
// the status of the check and the one big action button.
Item {
    id: install_screen
    property InstallScreenController controller: null

    // The controller starts its work once the screen is laid out (its width
    // is set), also in a window that starts minimized and draws nothing.
    Binding { target: controller; property: "view_width"; value: install_screen.width }
    Binding { target: controller; property: "view_has_action_button"; value: action_button !== null }
    Binding { target: controller; property: "server_list_folded_height"; value: 0 }
    Binding {
        target: controller
        property: "server_list_unfolded_height"
        value: Math.min(240, Math.max(1, server_list_scrolled.count) * 38 + 8)
    }
    Binding { target: controller; property: "news_width_final"; value: 380 }

    // --- title bar -------------------------------------------------------
    Column {
        x: 36
        y: 28
        spacing: 2
        Text {
            text: "ZORVANE"
            Accessible.role: Accessible.Heading
            Accessible.name: text
            color: Theme.text
            font.pixelSize: 34
            font.bold: true
            font.letterSpacing: 8
            font.family: Theme.font_family
        }
        Row {
            spacing: 8
            Rectangle { width: 28; height: 3; radius: 1.5; color: Theme.accent_solid; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: "ARMA 3 COMMUNITY LAUNCHER"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: Theme.text_dim
                font.pixelSize: 11
                font.letterSpacing: 3
                font.family: Theme.font_family
            }
        }
    }

    HoverButton {
        id: options_button
        objectName: "options_button"
        logic: controller.options_button
        Accessible.description: "Opens the preferences"
        x: parent.width - width - 32
        y: 32
        width: 118
        height: 34
        font_size: 12
        border_color: Theme.panel_edge
        Component.onCompleted: {
            logic.bgcolor_normal = Qt.rgba(0.02, 0.04, 0.06, 0.55)
            logic.bgcolor_hover = Theme.selection
        }
        onReleased: main_widget_controller.current_screen = "pref_screen"
    }

    // --- news --------------------------------------------------------------
    Rectangle {
        id: news_label
        objectName: "news_label"
        property alias content: news_content
        readonly property string direction: controller.news_direction
        anchors.right: parent.right
        anchors.rightMargin: 32
        y: 96
        width: controller.news_width
        height: 300
        radius: 8
        color: Theme.panel
        border.color: Theme.panel_edge
        clip: true
        visible: width > 1
        Column {
            opacity: controller.news_content_opacity
            anchors.fill: parent
            anchors.margins: 0
            Item {
                width: parent.width
                height: 42
                Text {
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: "NEWS"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    color: Theme.accent_solid
                    font.pixelSize: 13
                    font.bold: true
                    font.letterSpacing: 3
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.panel_edge }
            }
            Item {
                width: parent.width
                height: news_label.height - 42
                Flickable {
                    id: news_scroll
                    anchors.fill: parent
                    clip: true
                    contentWidth: width
                    contentHeight: news_content.height
                    boundsBehavior: Flickable.StopAtBounds
                    Text {
                        id: news_content
                        objectName: "content"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: WidgetRules.markdown_plain_text(text)
                        width: news_label.width
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 0
                        bottomPadding: 0
                        text: controller.news_text
                        textFormat: Text.MarkdownText
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.pixelSize: 13
                        onLinkActivated: (link) => { if (typeof app !== "undefined" && app && app.open_hyperlink) app.open_hyperlink(link) }
                    }
                }
                ThemedScrollBar {
                    flickable: news_scroll
                    anchors.right: parent.right
                    height: parent.height
                }
            }
        }
    }

    // --- the bottom panel ------------------------------------------------------
    Rectangle {
        id: panel
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 178
        color: Theme.panel
        Rectangle { width: parent.width; height: 1; color: Theme.panel_edge }
        Rectangle {
            width: parent.width
            height: 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 0.5; color: Theme.accent }
                GradientStop { position: 1.0; color: "transparent" }
            }
        }

        // Server choice.
        Text {
            x: 36
            y: 26
            text: "MODPACK"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: Theme.text_dim
            font.pixelSize: 11
            font.letterSpacing: 3
        }
        HoverButton {
            id: selected_server
            objectName: "selected_server"
            logic: controller.selected_server
            Accessible.description: "The chosen modpack; opens the list of modpacks"
            x: 36
            y: 46
            width: 270
            height: 46
            font_size: 16
            border_color: Theme.panel_edge
            Component.onCompleted: {
                logic.bgcolor_normal = Qt.rgba(1, 1, 1, 0.05)
                logic.bgcolor_hover = Qt.rgba(1, 1, 1, 0.12)
                logic.color_hover = Theme.accent_solid
            }
            onReleased: controller.on_selected_server_button_release()
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "\u25B4"
                color: Theme.accent_solid
                font.pixelSize: 14
            }
        }

        // Status.
        StatusImageBox {
            objectName: "status_image"
            status: controller.status_image
            x: 334
            y: 30
            width: 40
            height: 40
        }
        Text {
            id: status_label
            objectName: "status_label"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.description: controller.status_full
            x: 384
            y: 30
            width: 340
            text: controller.status_label
            color: Theme.text
            font.pixelSize: 14
            font.bold: true
            lineHeight: 1.1
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Text {
            id: status_box
            objectName: "status_box"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            x: 384
            anchors.top: status_label.bottom
            anchors.topMargin: 6
            width: 340
            text: controller.status_box
            color: Theme.text_dim
            font.pixelSize: 12
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        // The whole text of a failure while the pointer is over the status.
        Item {
            x: status_label.x
            y: status_label.y
            width: status_label.width
            height: status_box.y + status_box.height - status_label.y
            HoverHandler { id: status_area_hover }
        }
        Rectangle {
            objectName: "status_full"
            Accessible.role: Accessible.ToolTip
            Accessible.name: controller.status_full
            visible: status_area_hover.hovered && controller.status_full !== ""
            x: status_label.x - 10
            width: status_label.width + 20
            height: status_full_text.implicitHeight + 16
            y: status_label.y - height - 8
            z: 10
            radius: 6
            color: Qt.rgba(0.02, 0.04, 0.06, 0.95)
            border.color: Theme.panel_edge
            Text {
                id: status_full_text
                x: 10
                y: 8
                width: parent.width - 20
                text: controller.status_full
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: 12
            }
        }
        Item {
            id: progress_bar
            objectName: "progress_bar"
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Progress"
            Accessible.description: Math.round(position * 100) + " %"
            property real from: 0
            property real to: 100
            property real value: controller.progress
            readonly property real position: to > from ? Math.max(0, Math.min(1, (value - from) / (to - from))) : 0
            readonly property real visualPosition: position
            x: 334
            y: 112
            width: 390
            height: 8
            Rectangle { anchors.fill: parent; radius: 4; color: Qt.rgba(1, 1, 1, 0.08) }
            Rectangle {
                width: progress_bar.visualPosition * parent.width
                height: parent.height
                radius: 4
                color: Theme.accent_solid
            }
        }

        // The action button.
        HoverButton {
            id: action_button
            objectName: "action_button"
            logic: controller.action_button
            x: parent.width - width - 36
            y: 34
            width: 226
            height: 76
            radius: 6
            font_size: 24
            onReleased: controller.on_action_button_release()
            Component.onCompleted: {
                logic.bgcolor_normal = Theme.accent
                logic.bgcolor_hover = Theme.accent_solid
                logic.color_normal = "white"
                logic.color_hover = "white"
            }
            background: Rectangle {
                radius: action_button.radius
                color: action_button.enabled ? action_button.logic.background_color : Theme.disabled
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.16) }
                        GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.12) }
                    }
                }
            }
        }
        HoverButton {
            objectName: "make_torrent"
            logic: controller.make_torrent
            visible: controller.make_torrent_visible
            x: action_button.x - width - 14
            y: 56
            width: 96
            height: 34
            font_size: 12
            border_color: Theme.accent
            Component.onCompleted: {
                logic.bgcolor_normal = Qt.rgba(0, 0, 0, 0.3)
                logic.bgcolor_hover = Theme.selection
            }
        }

        Text {
            objectName: "footer_label"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors.right: parent.right
            anchors.rightMargin: 36
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 14
            text: controller.footer_label
            color: Theme.text_dim
            font.pixelSize: 10
            font.letterSpacing: 1.5
        }
    }

    // The fold-out server list opens upward from the server button.
    ServerListScrolled {
        id: server_list_scrolled
        objectName: "server_list_scrolled"
        list: controller.server_list
        x: panel.x + selected_server.x
        y: panel.y + selected_server.y - height - 6
        width: selected_server.width
        height: controller.server_list_max_height
        enabled: controller.server_list_enabled
        clip: true
    }
}
