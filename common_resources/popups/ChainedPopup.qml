import QtQuick
import QtQuick.Controls

// A popup that opens through the application's popup chain, after the
// popups chained before it have been dismissed. open() bypasses the chain.
VResizablePopup {
    id: root
    property var chain: (typeof app !== "undefined" && app && app.popup_chain) ? app.popup_chain
                                                                              : null

    function chain_open() {
        if (!chain) {
            console.warn("Popups: No popup chain; opening directly")
            open()
            return
        }
        chain.append(root)
        chain.try_open()
    }
}
