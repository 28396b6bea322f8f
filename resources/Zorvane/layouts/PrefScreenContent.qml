import QtQuick
import ZvWidgets
import ZvSettings
import ZvMods

// The two panels of the preferences screen: where mods live, bandwidth,
// seeding, the master-server account and maintenance on the left
// (mods_options); the game's start options on the right (arma_options).
Item {
    id: content
    property var controller: pref_screen_controller
    readonly property bool actions_enabled: controller.action_widgets_enabled

    component PanelButton: HoverButton {
        height: 32
        width: Math.max(120, implicitWidth + 16)
        font_size: 12
        border_color: Theme.panel_edge
        logic.bgcolor_normal: Qt.rgba(1, 1, 1, 0.07)
        logic.bgcolor_hover: Theme.selection
    }
    component FieldLabel: Text {
        color: Theme.text
        font.pixelSize: 13
        font.family: Theme.font_family
    }

    // --- mods_options ---------------------------------------------------------
    Rectangle {
        id: mods_options
        objectName: "mods_options"
        x: 32
        width: 440
        height: parent.height - 20
        radius: 8
        color: Theme.panel
        border.color: Theme.panel_edge
        clip: true

        Flickable {
            id: mods_scroll
            anchors.fill: parent
            anchors.margins: 18
            contentWidth: width
            contentHeight: mods_column.height
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: mods_column
                width: mods_scroll.width - 10
                spacing: 9

                SectionTitle { width: parent.width; text: "MOD DIRECTORY" }
                Row {
                    spacing: 8
                    SettingTextField {
                        id: path_text_input
                        objectName: "path_text_input"
                        accessible_name: "Mod directory"
                        width: mods_column.width - mod_location_selection.width - 8
                        readOnly: true
                        text: content.controller.moddir
                    }
                    PanelButton {
                        id: mod_location_selection
                        objectName: "mod_location_selection"
                        width: 96
                        height: 28
                        logic.text: "CHOOSE"
                        enabled: content.actions_enabled
                        Accessible.description: "Choose the directory that holds the mods"
                        onReleased: content.controller.on_choose_path_button_release()
                    }
                }

                SectionTitle { width: parent.width; text: "MODS" }
                ModListScrolled {
                    objectName: "mods_list"
                    width: parent.width
                    height: Math.max(50, Math.min(250, implicitHeight))
                    list: content.controller.mods_list
                }

                SectionTitle { width: parent.width; text: "BANDWIDTH (KiB/s, 0 = NO LIMIT)" }
                Grid {
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 6
                    verticalItemAlignment: Grid.AlignVCenter
                    FieldLabel { text: "Maximum download speed"; width: 200 }
                    NumberInput {
                        id: max_download_speed_input
                        objectName: "max_download_speed_input"
                        width: 120
                        height: 28
                        font.pixelSize: 13
                        Accessible.name: "Maximum download speed in KiB/s"
                        Component.onCompleted: text = content.controller.speed_text("max_download_speed")
                        onActiveFocusChanged: if (!activeFocus) text = content.controller.on_max_download_speed_input_focus(text)
                    }
                    FieldLabel { text: "Maximum upload speed"; width: 200 }
                    NumberInput {
                        id: max_upload_speed_input
                        objectName: "max_upload_speed_input"
                        width: 120
                        height: 28
                        font.pixelSize: 13
                        Accessible.name: "Maximum upload speed in KiB/s"
                        Component.onCompleted: text = content.controller.speed_text("max_upload_speed")
                        onActiveFocusChanged: if (!activeFocus) text = content.controller.on_max_upload_speed_input_focus(text)
                    }
                }
                Text {
                    objectName: "speed_error"
                    visible: text !== ""
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: content.controller.speed_error
                    color: "#F0A0A0"
                    font.pixelSize: 12
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }

                SectionTitle { width: parent.width; text: "SEEDING" }
                Row {
                    spacing: 18
                    Repeater {
                        model: [
                            { name: "sbox_while_not_playing", value: "while_not_playing", label: "While not playing" },
                            { name: "sbox_never", value: "never", label: "Never" },
                            { name: "sbox_always", value: "always", label: "Always" }
                        ]
                        ZvCheckBox {
                            objectName: modelData.name
                            property string seeding_type: modelData.value
                            radio: true
                            text: modelData.label
                            checked: content.controller.seeding_type === seeding_type
                            onToggled: if (checked) content.controller.on_radio_button_active(seeding_type)
                        }
                    }
                }

                SectionTitle { width: parent.width; text: "MASTER SERVER ACCOUNT" }
                StringLabel {
                    objectName: "auth_login"
                    width: parent.width
                    settings_name: "auth_login"
                    text: "Login"
                    label_width: 110
                }
                PasswordLabel {
                    objectName: "auth_password"
                    width: parent.width
                    settings_name: "auth_password"
                    text: "Password"
                    label_width: 110
                }

                SectionTitle { width: parent.width; text: "MAINTENANCE" }
                Grid {
                    columns: 2
                    spacing: 8
                    PanelButton {
                        objectName: "recheck_button"
                        width: (mods_column.width - 8) / 2
                        logic.text: "CHECK MODS AGAIN"
                        enabled: !content.controller.repair_running
                        Accessible.description: "Fetches the mod list again and checks every mod"
                        onReleased: content.controller.request_mods_recheck(true)
                    }
                    PanelButton {
                        objectName: "verify_repair_button"
                        width: (mods_column.width - 8) / 2
                        logic.text: "VERIFY AND REPAIR"
                        enabled: content.actions_enabled && !content.controller.repair_running
                        Accessible.description: "Checks every piece of every mod and repairs what is damaged"
                        onReleased: content.controller.verify_and_repair()
                    }
                    PanelButton {
                        objectName: "clear_cache_button"
                        width: (mods_column.width - 8) / 2
                        logic.text: "CLEAR CACHE"
                        // Refused with a message while a task runs.
                        enabled: !content.controller.repair_running
                        onReleased: content.controller.on_clear_cache()
                    }
                    PanelButton {
                        objectName: "open_logs_button"
                        width: (mods_column.width - 8) / 2
                        logic.text: "OPEN LOGS"
                        onReleased: content.controller.open_logs_dir()
                    }
                }
                Column {
                    width: parent.width
                    spacing: 4
                    visible: content.controller.repair_status !== ""
                    Rectangle {
                        objectName: "repair_progress"
                        width: parent.width
                        height: 6
                        radius: 3
                        color: Qt.rgba(0, 0, 0, 0.4)
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: "Verify and repair"
                        Rectangle {
                            width: parent.width * Math.max(0, Math.min(1, content.controller.repair_progress))
                            height: parent.height
                            radius: 3
                            color: Theme.accent_solid
                        }
                    }
                    Text {
                        objectName: "repair_status"
                        width: parent.width
                        elide: Text.ElideRight
                        text: content.controller.repair_status
                        color: Theme.text_dim
                        font.pixelSize: 12
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
        ThemedScrollBar {
            flickable: mods_scroll
            anchors.right: parent.right
            anchors.rightMargin: 4
            y: 8
            height: parent.height - 16
        }
    }

    // --- arma_options ---------------------------------------------------------
    Rectangle {
        id: arma_options
        objectName: "arma_options"
        property alias scrollview_content: scrollview_content
        x: mods_options.x + mods_options.width + 16
        width: parent.width - x - 32
        height: parent.height - 20
        radius: 8
        color: Theme.panel
        border.color: Theme.panel_edge
        clip: true

        Flickable {
            id: arma_scroll
            objectName: "arma_scroll"
            anchors.fill: parent
            anchors.margins: 18
            contentWidth: width
            contentHeight: scrollview_content.height
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: scrollview_content
                objectName: "scrollview_content"
                width: arma_scroll.width - 10
                spacing: 7

                SectionTitle { width: parent.width; text: "GAME" }
                Grid {
                    columns: 2
                    columnSpacing: 10
                    rowSpacing: 2
                    Repeater {
                        model: [
                            { key: "launch_connect_teamspeak", label: "Connect TeamSpeak" },
                            { key: "connect_to_server_on_launch", label: "Join the server" },
                            { key: "arma_use_cdlcs", label: "Use owned DLCs" },
                            { key: "arma_noPause", label: "No pause" },
                            { key: "arma_window", label: "Windowed" },
                            { key: "arma_showScriptErrors", label: "Show script errors" },
                            { key: "arma_noLogs", label: "No logs" },
                            { key: "arma_enableHT", label: "Hyper-threading" },
                            { key: "arma_hugePages", label: "Huge pages" },
                            { key: "arma_checkSignatures", label: "Check signatures" },
                            { key: "arma_filePatching", label: "File patching" },
                            { key: "arma_noSound", label: "No sound" }
                        ]
                        SmallCheckLabel {
                            objectName: modelData.key
                            width: (scrollview_content.width - 10) / 2
                            settings_name: modelData.key
                            text: modelData.label
                        }
                    }
                }

                SectionTitle { width: parent.width; text: "PARAMETERS" }
                CheckStringLabel {
                    objectName: "arma_name"
                    width: parent.width
                    settings_name: "arma_name"
                    text: "Profile name"
                }
                CheckStringLabel {
                    objectName: "arma_unit"
                    width: parent.width
                    settings_name: "arma_unit"
                    text: "Unit"
                }
                CheckStringLabel {
                    objectName: "arma_exThreads"
                    width: parent.width
                    settings_name: "arma_exThreads"
                    text: "Extra threads"
                }
                CheckStringLabel {
                    objectName: "arma_additionalParameters"
                    width: parent.width
                    settings_name: "arma_additionalParameters"
                    text: "More parameters"
                    placeholder: "-world=empty"
                }
                CheckFileLabel {
                    objectName: "arma_mission_file"
                    width: parent.width
                    settings_name: "arma_mission_file"
                    text: "Mission file"
                }
                CheckDropdownLabel {
                    objectName: "arma_trackProgram"
                    width: parent.width
                    settings_name: "arma_trackProgram"
                    text: "Head tracking"
                    entries: [
                        { label: "TrackIR", value: "TrackIR" },
                        { label: "opentrack", value: "Opentrack" },
                        { label: "FaceTrackNoIR", value: "FreeTrackNoIR" }
                    ]
                }
                DropdownLabel {
                    objectName: "arma_execMode"
                    width: parent.width
                    settings_name: "arma_execMode"
                    text: "Game version"
                    label_width: 170
                    entries: [
                        { label: "Automatic", value: "Auto Detect" },
                        { label: "64-bit", value: "64bit" },
                        { label: "32-bit", value: "32bit" }
                    ]
                }
                DropdownLabel {
                    objectName: "arma_allocator"
                    width: parent.width
                    settings_name: "arma_allocator"
                    text: "Memory allocator"
                    label_width: 170
                    entries: [
                        { label: "Automatic", value: "Auto" },
                        { label: "system", value: "system" },
                        { label: "tbb4malloc_bi", value: "tbb4malloc_bi" },
                        { label: "tbb3malloc_bi", value: "tbb3malloc_bi" },
                        { label: "jemalloc_bi", value: "jemalloc_bi" }
                    ]
                }

                Loader {
                    objectName: "devmode_options_loader"
                    width: parent.width
                    active: content.controller.devmode_options
                    sourceComponent: Column {
                        objectName: "Devmode_options"
                        spacing: 7
                        SectionTitle { width: parent.width; text: "DEVELOPER: EXPORT TORRENT ADDRESSES" }
                        Flow {
                            width: parent.width
                            spacing: 6
                            Repeater {
                                model: [
                                    { scope: "base_server", label: "BASE + SERVER" },
                                    { scope: "server", label: "SERVER" },
                                    { scope: "base", label: "BASE" },
                                    { scope: "all", label: "ALL" }
                                ]
                                PanelButton {
                                    objectName: "export_" + modelData.scope
                                    width: (parent.width - 3 * 6) / 4
                                    height: 28
                                    font_size: 11
                                    logic.text: modelData.label
                                    Accessible.description: "Copies the torrent addresses of these mods"
                                    onReleased: content.controller.show_torrents(modelData.scope)
                                }
                            }
                        }
                        PanelButton {
                            objectName: "recheck_cached_button"
                            width: parent.width
                            height: 28
                            font_size: 11
                            logic.text: "CHECK AGAIN WITH THE CACHED MOD LIST"
                            onReleased: content.controller.request_mods_recheck(false)
                        }
                    }
                }
            }
        }
        ThemedScrollBar {
            flickable: arma_scroll
            anchors.right: parent.right
            anchors.rightMargin: 4
            y: 8
            height: parent.height - 16
        }
    }
}
