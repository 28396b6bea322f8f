/*
 * Draws a rectangular border over the parent item and lets it be dragged. follow wires the
 * parent's move and resize signals to update_origin, which copies the parent's size, shifts the
 * origin inward by the line width and schedules a repaint. The setters change state and repaint
 * only on a real change. paint builds the pen from the style's dash pattern and draws the four
 * lines from border_lines, shifted back into the parent's own coordinates.
 */
#include "view/behaviors/border_behavior.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

namespace zv::view {

DashPattern dash_for_style(const QString& style) {
    if (style == QLatin1String("dashed")) {
        return {10, 5};
    }
    if (style == QLatin1String("dotted")) {
        return {1, 1};
    }
    return {1, 0};
}

QPointF border_origin(QPointF pos, double w) { return pos + QPointF(w, w); }

// The rectangle runs from the origin to size minus 2w on each axis; e.g. origin (15,25), size
// 100x50 and w 5 give corners (15,25) and (105,65).
std::array<QLineF, 4> border_lines(QPointF origin, QSizeF size, double w) {
    const double ox = origin.x();
    const double oy = origin.y();
    const double x2 = ox + size.width() - 2 * w;
    const double y2 = oy + size.height() - 2 * w;
    return {QLineF(ox, oy, ox, y2), QLineF(ox, y2, x2, y2), QLineF(x2, y2, x2, oy),
            QLineF(x2, oy, ox, oy)};
}

BorderBehavior::BorderBehavior(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setZ(1000);  // the widget's top layer
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    follow(parent);
}

void BorderBehavior::itemChange(ItemChange change, const ItemChangeData& data) {
    // Re-parenting moves the border to the new parent and drops the old parent's connections.
    if (change == ItemParentHasChanged) {
        follow(data.item);
    }
    QQuickPaintedItem::itemChange(change, data);
}

void BorderBehavior::follow(QQuickItem* widget) {
    if (widget_ == widget) {
        return;
    }
    if (widget_) {
        disconnect(widget_, nullptr, this, nullptr);
    }
    widget_ = widget;
    if (!widget_) {
        return;
    }
    for (auto sig : {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged,
                     &QQuickItem::heightChanged}) {
        connect(widget_, sig, this, &BorderBehavior::update_origin);
    }
    update_origin();
}

void BorderBehavior::update_origin() {
    if (!widget_) {
        return;
    }
    setWidth(widget_->width());
    setHeight(widget_->height());
    // The origin depends on the current line width, which is why set_line_width also calls this.
    const QPointF o = border_origin(widget_->position(), width_);
    if (o != origin_) {
        origin_ = o;
        emit border_origin_changed();
    }
    update();
}

void BorderBehavior::set_line_width(double w) {
    if (w != width_) {
        width_ = w;
        update_origin();
        emit borders_changed();
    }
}

void BorderBehavior::set_style(const QString& style) {
    if (style != style_) {
        style_ = style;
        update();
        emit borders_changed();
    }
}

void BorderBehavior::set_color(const QColor& color) {
    if (color != color_) {
        color_ = color;
        update();
        emit borders_changed();
    }
}

std::array<QLineF, 4> BorderBehavior::lines() const {
    const QSizeF size = widget_ ? widget_->size() : QSizeF();
    return border_lines(origin_, size, width_);
}

void BorderBehavior::mousePressEvent(QMouseEvent* event) {
    // Without a parent or with no visible border, the press is left to the items below.
    if (!widget_ || width_ <= 0) {
        event->ignore();
        return;
    }
    drag_start_scene_ = event->scenePosition();
    drag_start_pos_ = widget_->position();
    event->accept();
}

void BorderBehavior::mouseMoveEvent(QMouseEvent* event) {
    if (widget_) {
        // The widget moves by the pointer's scene displacement since the press, so the drag does
        // not drift as the widget itself moves.
        widget_->setPosition(drag_start_pos_ + event->scenePosition() - drag_start_scene_);
    }
}

void BorderBehavior::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void BorderBehavior::paint(QPainter* painter) {
    if (!widget_ || width_ <= 0) {
        return;
    }
    QPen pen(color_, width_, Qt::CustomDashLine, Qt::SquareCap, Qt::BevelJoin);
    const DashPattern dash = dash_for_style(style_);
    // Qt measures dashes in line widths; the pattern is given in pixels.
    if (dash.offset > 0) {
        // E.g. "dashed" at width 5 gives a pattern of 2 and 1 widths, that is 10 and 5 pixels.
        pen.setDashPattern({dash.length / width_, dash.offset / width_});
    } else {
        pen.setStyle(Qt::SolidLine);
    }
    painter->setPen(pen);
    painter->translate(-widget_->position());
    for (const QLineF& l : lines()) {
        painter->drawLine(l);
    }
}

}  // namespace zv::view
