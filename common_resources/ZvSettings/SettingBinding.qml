import QtQuick

// Ties a control to one setting (and, for the check-and-value kinds, its
// "_enabled" companion). `load` runs when the key is set and whenever the
// setting changes; the control calls `save_value` / `save_enabled` when the
// player changes it. With an empty key nothing is loaded or saved, and
// nothing is saved while loading.
QtObject {
    id: root
    property string settings_name: ""
    property var controller: typeof pref_screen_controller !== "undefined" ? pref_screen_controller : null
    property bool loading: false
    // Set after the first load: changes a control makes to itself while it
    // is built (a drop-down showing its first entry) are not the player's.
    property bool loaded: false
    readonly property string enabled_name: settings_name ? settings_name + "_enabled" : ""
    signal load()

    function value() { return controller && settings_name ? controller.setting(settings_name) : undefined }
    function enabled_value() { return controller && settings_name ? controller.setting(enabled_name) === true : false }
    function save_value(v) {
        if (controller && settings_name && !loading && loaded)
            controller.save_setting(settings_name, v)
    }
    function save_enabled(v) {
        if (controller && settings_name && !loading && loaded)
            controller.save_setting(enabled_name, v)
    }
    function reload() {
        if (!controller || !settings_name)
            return
        loading = true
        load()
        loading = false
        loaded = true
    }
    onSettings_nameChanged: reload()
    Component.onCompleted: reload()

    property Connections _changes: Connections {
        target: root.controller
        ignoreUnknownSignals: true
        function onSettings_changed(key) {
            if (key === root.settings_name || key === root.enabled_name)
                root.reload()
        }
    }
}
