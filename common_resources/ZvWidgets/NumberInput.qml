import QtQuick
import QtQuick.Controls
import Zorvane.Launcher

// A single-line input that takes an inserted piece of text only when it
// starts with a digit.
TextField {
    id: root
    // The text before the edit being reported (textEdited comes first).
    property string _current: ""
    color: Theme.text
    selectByMouse: true
    background: Rectangle { color: Qt.rgba(0, 0, 0, 0.35); radius: 3; border.color: Theme.panel_edge }

    onTextEdited: {
        const kept = WidgetRules.number_filter(_current, text)
        if (kept !== text)
            text = kept
    }
    onTextChanged: _current = text
    function get_value() { return WidgetRules.number_value(text) }
}
