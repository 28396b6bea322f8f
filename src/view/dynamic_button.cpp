/*
 * Maps each state to a label and handler in a table keyed by the state's number, with -1 for no
 * state. The constructor fills in an empty entry for no state, so that case is always found.
 * set_button_state updates the label and emits, and release runs the current state's handler.
 */
#include "view/dynamic_button.h"

#include <spdlog/spdlog.h>

namespace zv::view {

QString state_name(DynamicButton::State state) {
    if (!state) {
        return QStringLiteral("None");
    }
    switch (*state) {
    case DynamicButtonStates::play: return QStringLiteral("play");
    case DynamicButtonStates::checking: return QStringLiteral("checking");
    case DynamicButtonStates::install: return QStringLiteral("install");
    case DynamicButtonStates::self_upgrade: return QStringLiteral("self_upgrade");
    }
    return QStringLiteral("None");
}

DynamicButton::DynamicButton(QObject* parent) : HoverButtonLogic(parent) {
    states_.insert(key(std::nullopt), Entry{QString(), Handler()});
}

void DynamicButton::bind_state(DynamicButtonStates state, const QString& label, Handler handler) {
    states_.insert(key(state), Entry{label, std::move(handler)});
}

void DynamicButton::set_button_state(State state) {
    auto it = states_.find(key(state));
    // An unbound state falls back to no state, whose entry the constructor put in, so later
    // lookups still succeed.
    if (it == states_.end()) {
        spdlog::error("DynamicButton: Trying to set state {} but such state does not exist!",
                      state_name(state).toStdString());
        state_ = std::nullopt;
        set_text(QStringLiteral("<no text>"));
    } else {
        state_ = state;
        set_text(it->label);
    }
    emit button_state_changed();
}

void DynamicButton::release() {
    auto it = states_.find(key(state_));
    if (it == states_.end()) {
        spdlog::error("DynamicButton: No state: {}", state_name(state_).toStdString());
        return;
    }
    // The no-state entry has an empty handler, so a release with no state only logs here.
    if (!it->handler) {
        spdlog::info("DynamicButton: Button clicked but no callback was set for state {}",
                     state_name(state_).toStdString());
        return;
    }
    it->handler(*this);
}

}  // namespace zv::view
