// Hover detection that honours scrolled areas: a widget counts as hovered only
// while the pointer is over a part of it that its scroll views currently show.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace zv::view {

// One axis of a scroll view: the content length C, the view length V and the
// scroll position s as a fraction from 0 to 1. A content coordinate p is
// shown when s*(C-V) <= p <= s*(C-V) + V; an axis whose content is not longer
// than the view sets no limit.
bool visible_on_axis(double p, double content_length, double view_length, double scroll_fraction);

// Whether the scene point `scene_pos` lies in what every scroll view among
// the ancestors of `item` shows.
bool visible_in_scroll_views(const QQuickItem* item, QPointF scene_pos);

// Whether the pointer at `scene_pos` hovers `item`: inside it and visible.
bool pointer_hovers(const QQuickItem* item, QPointF scene_pos);

// Attach inside a widget (`HoverBehavior {}`); `target` defaults to the
// parent item. Follows every pointer move of the target's window.
class HoverBehavior : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* target READ target WRITE set_target NOTIFY target_changed)
    Q_PROPERTY(bool mouse_hover READ mouse_hover NOTIFY mouse_hover_changed)

public:
    explicit HoverBehavior(QObject* parent = nullptr);

    QQuickItem* target() const { return target_; }
    void set_target(QQuickItem* target);
    bool mouse_hover() const { return mouse_hover_; }

    // Applies one pointer position (window coordinates); also the test seam.
    void on_mouse_pos(QPointF scene_pos);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void target_changed();
    void mouse_hover_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach_window();
    void set_mouse_hover(bool hover);

    QPointer<QQuickItem> target_;
    QPointer<QQuickWindow> window_;
    bool mouse_hover_ = false;
};

}  // namespace zv::view
