/*
 * Keeps the shown text in step with the values and the default: a non-empty default wins, and
 * otherwise the first value is shown whenever the values change. open_list and close_list emit
 * only on a real change, and choose always closes.
 */
#include "view/dropdown_box.h"

#include "view/widget_rules.h"

namespace zv::view {

DropdownState::DropdownState(QObject* parent) : QObject(parent) {}

DropdownState::DropdownState(const QStringList& values, QObject* parent) : QObject(parent) {
    set_values(values);
}

void DropdownState::set_values(const QStringList& values) {
    values_ = values;
    emit values_changed();
    if (default_.isEmpty()) {
        set_text(values_.isEmpty() ? QString() : values_.first());
    }
}

void DropdownState::set_default_value(const QString& value) {
    if (value == default_) {
        return;
    }
    default_ = value;
    emit default_changed();
    if (!default_.isEmpty()) {
        set_text(default_);
    }
}

void DropdownState::set_text(const QString& text) {
    if (text != text_) {
        text_ = text;
        emit text_changed();
    }
}

QColor DropdownState::selection_color() const { return view::selection_color(); }

void DropdownState::open_list() {
    if (!open_) {
        open_ = true;
        emit open_changed();
    }
}

void DropdownState::close_list() {
    if (open_) {
        open_ = false;
        emit open_changed();
    }
}

void DropdownState::choose(int index) {
    // An out-of-range index, such as -1, leaves the text as it is but still closes the list.
    if (index >= 0 && index < values_.size()) {
        set_text(values_.at(index));
    }
    close_list();
}

}  // namespace zv::view
