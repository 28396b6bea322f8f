/*
 * Holds a button's enabled and hover state and turns it into the text and background colours that
 * QML draws. Each input setter stores its value and, while the button is enabled, recomputes the
 * look through apply_look.
 */
#include "view/hover_button_logic.h"

namespace zv::view {

HoverButtonLogic::HoverButtonLogic(QObject* parent) : QObject(parent) {
    // Editing any colour property restyles the button at once, without the hover sound, whether or
    // not the button is enabled.
    connect(this, &HoverButtonLogic::colors_changed, this, [this] { apply_look(false); });
}

void HoverButtonLogic::set_text(const QString& text) {
    QString t = text;
    // With the prefix "> ", "Play" becomes "> Play", and "> Play" stays as it is.
    if (!text_prefix_.isEmpty() && !t.startsWith(text_prefix_)) {
        t = text_prefix_ + t;
    }
    if (t != text_) {
        text_ = t;
        emit text_changed();
    }
}

void HoverButtonLogic::set_text_prefix(const QString& prefix) {
    if (prefix != text_prefix_) {
        text_prefix_ = prefix;
        set_text(text_);
        emit text_changed();
    }
}

void HoverButtonLogic::set_mouse_hover(bool hover) {
    if (hover == mouse_hover_) {
        return;
    }
    mouse_hover_ = hover;
    // While disabled the hover is only remembered; enable applies it later.
    if (enabled_) {
        apply_look(true);
    }
}

void HoverButtonLogic::set_force_hover(bool force) {
    if (force == force_hover_) {
        return;
    }
    force_hover_ = force;
    if (enabled_) {
        apply_look(false);
    }
}

void HoverButtonLogic::apply_look(bool with_sound) {
    const bool hovered = mouse_hover_ || force_hover_;
    if (hovered) {
        if (with_sound) {
            emit hover_sound();
        }
        // An unset hover colour leaves the current colour in place rather than falling back to
        // another one.
        if (color_hover_.isValid()) {
            text_color_ = color_hover_;
        }
        if (bgcolor_hover_.isValid()) {
            background_color_ = bgcolor_hover_;
        }
    } else {
        text_color_ = color_normal_;
        background_color_ = bgcolor_normal_;
    }
    emit look_changed();
}

void HoverButtonLogic::disable() {
    if (!enabled_) {
        return;
    }
    enabled_ = false;
    background_color_ = bgcolor_normal_;
    emit enabled_changed();
    emit look_changed();
}

void HoverButtonLogic::enable() {
    if (enabled_) {
        return;
    }
    enabled_ = true;
    emit enabled_changed();
    apply_look(true);
}

}  // namespace zv::view
