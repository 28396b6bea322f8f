// The install screen's action button: a hover button whose label and release
// handler follow a state.
#pragma once

#include <QMap>
#include <functional>
#include <optional>

#include "view/hover_button_logic.h"

namespace zv::view {

// The action button's states, numbered in this order.
enum class DynamicButtonStates { play = 0, checking = 1, install = 2, self_upgrade = 3 };

class DynamicButton : public HoverButtonLogic {
    Q_OBJECT
    QML_ELEMENT
    // The current state as its number; -1 for none.
    Q_PROPERTY(int button_state READ button_state_number NOTIFY button_state_changed)

public:
    using State = std::optional<DynamicButtonStates>;
    using Handler = std::function<void(DynamicButton&)>;

    explicit DynamicButton(QObject* parent = nullptr);

    // Adds or replaces a state; `handler` may be empty.
    void bind_state(DynamicButtonStates state, const QString& label, Handler handler);
    // Shows the state's label; an unbound state leaves no state and "<no text>".
    void set_button_state(State state);
    State get_button_state() const { return state_; }
    int button_state_number() const { return state_ ? static_cast<int>(*state_) : -1; }

    // What a release of the button does.
    Q_INVOKABLE void release();

signals:
    void button_state_changed();

private:
    struct Entry {
        QString label;
        Handler handler;
    };
    static int key(State s) { return s ? static_cast<int>(*s) : -1; }

    QMap<int, Entry> states_;
    State state_;
};

QString state_name(DynamicButton::State state);

}  // namespace zv::view
