// The state behind a HoverButton: enabled, hovered, text and the colours it
// shows. The QML button binds to it; controllers hold it to enable, disable
// and relabel the button.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zv::view {

class HoverButtonLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
    Q_PROPERTY(QString text_prefix READ text_prefix WRITE set_text_prefix NOTIFY text_changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabled_changed)
    Q_PROPERTY(bool mouse_hover READ mouse_hover WRITE set_mouse_hover NOTIFY look_changed)
    Q_PROPERTY(bool force_hover READ force_hover WRITE set_force_hover NOTIFY look_changed)
    Q_PROPERTY(QColor color_normal MEMBER color_normal_ NOTIFY colors_changed)
    Q_PROPERTY(QColor color_hover MEMBER color_hover_ NOTIFY colors_changed)
    Q_PROPERTY(QColor bgcolor_normal MEMBER bgcolor_normal_ NOTIFY colors_changed)
    Q_PROPERTY(QColor bgcolor_hover MEMBER bgcolor_hover_ NOTIFY colors_changed)
    Q_PROPERTY(QColor text_color READ text_color NOTIFY look_changed)
    Q_PROPERTY(QColor background_color READ background_color NOTIFY look_changed)

public:
    explicit HoverButtonLogic(QObject* parent = nullptr);

    QString text() const { return text_; }
    // Puts `text_prefix` in front of a text that does not start with it.
    void set_text(const QString& text);
    QString text_prefix() const { return text_prefix_; }
    void set_text_prefix(const QString& prefix);

    bool enabled() const { return enabled_; }
    bool mouse_hover() const { return mouse_hover_; }
    void set_mouse_hover(bool hover);
    bool force_hover() const { return force_hover_; }
    void set_force_hover(bool force);

    QColor text_color() const { return text_color_; }
    QColor background_color() const { return background_color_; }

    // If enabled: disable and show `bgcolor_normal`.
    Q_INVOKABLE void disable();
    // If disabled: enable and apply the look of the remembered hover state,
    // with the hover sound.
    Q_INVOKABLE void enable();

signals:
    void text_changed();
    void enabled_changed();
    void look_changed();
    void colors_changed();
    // The button became hovered by the pointer: play the "hover" sound.
    void hover_sound();

private:
    void apply_look(bool with_sound);

    QString text_;
    QString text_prefix_;
    bool enabled_ = true;
    bool mouse_hover_ = false;
    bool force_hover_ = false;
    QColor color_normal_ = QColor::fromRgbF(1, 1, 1, 1);
    QColor color_hover_;
    QColor bgcolor_normal_;
    QColor bgcolor_hover_;
    QColor text_color_ = QColor::fromRgbF(1, 1, 1, 1);
    QColor background_color_;
};

}  // namespace zv::view
