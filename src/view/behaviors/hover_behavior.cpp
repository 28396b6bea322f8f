/*
 * Decides hover by hit-testing each pointer position itself rather than relying on hover events.
 * HoverBehavior installs an event filter on its target's window and re-attaches when the target or
 * its window changes. Each mouse move goes to pointer_hovers, which checks that the point lies
 * inside the target and, through visible_in_scroll_views, inside the shown part of every enclosing
 * Flickable. Leaving the window clears the hover.
 */
#include "view/behaviors/hover_behavior.h"

#include <QMouseEvent>
#include <QQuickWindow>

namespace zv::view {

bool visible_on_axis(double p, double content_length, double view_length, double scroll_fraction) {
    if (content_length <= view_length) {
        return true;
    }
    // E.g. content 1000, view 200 and fraction 0.5 give offset 400, so coordinates 400 to 600 are
    // shown.
    const double offset = scroll_fraction * (content_length - view_length);
    return offset <= p && p <= offset + view_length;
}

namespace {

// A Flickable (what ScrollView and ListView scroll with) is recognised by its
// meta-object, since its class is private to Qt Quick.
bool is_scroll_view(const QQuickItem* item) { return item->inherits("QQuickFlickable"); }

// Turns a Flickable's pixel scroll offset back into the fraction visible_on_axis expects; e.g.
// contentX 400 with content 1000 and width 200 gives 0.5, and content no longer than the view
// gives 0.
double fraction(double offset, double content, double view) {
    return content > view ? offset / (content - view) : 0.0;
}

}  // namespace

bool visible_in_scroll_views(const QQuickItem* item, QPointF scene_pos) {
    for (const QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!is_scroll_view(p)) {
            continue;
        }
        const auto* content = p->property("contentItem").value<QQuickItem*>();
        if (!content) {
            continue;
        }
        // The point is mapped into the content item's coordinates, the ones the scroll offset
        // applies to.
        const QPointF local = content->mapFromScene(scene_pos);
        const double cw = p->property("contentWidth").toDouble();
        const double ch = p->property("contentHeight").toDouble();
        const double sx = fraction(p->property("contentX").toDouble(), cw, p->width());
        const double sy = fraction(p->property("contentY").toDouble(), ch, p->height());
        if (!visible_on_axis(local.x(), cw, p->width(), sx) ||
            !visible_on_axis(local.y(), ch, p->height(), sy)) {
            // One ancestor hiding the point is enough; nested scroll views must all show it.
            return false;
        }
    }
    return true;
}

bool pointer_hovers(const QQuickItem* item, QPointF scene_pos) {
    if (!item->window()) {
        return false;
    }
    const QPointF local = item->mapFromScene(scene_pos);
    const bool inside = local.x() >= 0 && local.y() >= 0 && local.x() <= item->width() &&
                        local.y() <= item->height();
    return inside && visible_in_scroll_views(item, scene_pos);
}

HoverBehavior::HoverBehavior(QObject* parent) : QObject(parent) {}

void HoverBehavior::set_target(QQuickItem* target) {
    if (target_ == target) {
        return;
    }
    if (target_) {
        disconnect(target_, nullptr, this, nullptr);
    }
    target_ = target;
    if (target_) {
        connect(target_, &QQuickItem::windowChanged, this, &HoverBehavior::attach_window);
    }
    attach_window();
    emit target_changed();
}

void HoverBehavior::componentComplete() {
    if (!target_) {
        // This runs after QML has set the properties, so an explicit target wins over the parent
        // default.
        set_target(qobject_cast<QQuickItem*>(parent()));
    }
}

void HoverBehavior::attach_window() {
    QQuickWindow* w = target_ ? target_->window() : nullptr;
    if (w == window_) {
        return;
    }
    if (window_) {
        window_->removeEventFilter(this);
    }
    window_ = w;
    if (window_) {
        window_->installEventFilter(this);
    }
}

void HoverBehavior::on_mouse_pos(QPointF scene_pos) {
    if (!target_ || !target_->window()) {
        return;
    }
    set_mouse_hover(pointer_hovers(target_, scene_pos));
}

bool HoverBehavior::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::MouseMove) {
            on_mouse_pos(static_cast<QMouseEvent*>(event)->scenePosition());
        } else if (event->type() == QEvent::Leave) {
            set_mouse_hover(false);
        }
    }
    // Returning false lets the window still deliver every event as usual.
    return false;
}

void HoverBehavior::set_mouse_hover(bool hover) {
    if (hover != mouse_hover_) {
        mouse_hover_ = hover;
        emit mouse_hover_changed();
    }
}

}  // namespace zv::view
