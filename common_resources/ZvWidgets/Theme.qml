pragma Singleton
import QtQuick
import Zorvane.Launcher

// Colours and sizes shared by the launcher's layouts.
QtObject {
    readonly property color accent: WidgetRules.dominant_color
    readonly property color accent_solid: Qt.rgba(accent.r, accent.g, accent.b, 1)
    readonly property color selection: WidgetRules.selection_color
    readonly property color panel: Qt.rgba(0.035, 0.055, 0.075, 0.78)
    readonly property color panel_edge: Qt.rgba(1, 1, 1, 0.08)
    readonly property color text: "#EAF2F7"
    readonly property color text_dim: "#8FA3B3"
    readonly property color disabled: "#3A4650"
    readonly property string font_family: "DejaVu Sans"
}
