// Border lines drawn over a widget, with a dash pattern per style.
#pragma once

#include <QColor>
#include <QLineF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <array>

namespace zv::view {

struct DashPattern {
    double length = 1;
    double offset = 0;
};

// "dashed" 10/5, "dotted" 1/1, anything else (and "solid") 1/0.
DashPattern dash_for_style(const QString& style);

// The border origin of a widget at `pos` with line width `w`: pos + (w, w).
QPointF border_origin(QPointF pos, double w);

// The four lines (left, top, right, bottom) of a border with origin `origin`
// around a widget of `size`, in the coordinates the origin is given in.
std::array<QLineF, 4> border_lines(QPointF origin, QSizeF size, double w);

// Draws the border of its parent widget over it. Setting `line_width`,
// `style` or `color` (the `borders` triple) redraws; moving or resizing the
// widget recomputes the origin.
class BorderBehavior : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double line_width READ line_width WRITE set_line_width NOTIFY borders_changed)
    Q_PROPERTY(QString style READ style WRITE set_style NOTIFY borders_changed)
    Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY borders_changed)
    Q_PROPERTY(QPointF border_origin READ origin NOTIFY border_origin_changed)

public:
    explicit BorderBehavior(QQuickItem* parent = nullptr);

    double line_width() const { return width_; }
    void set_line_width(double w);
    QString style() const { return style_; }
    void set_style(const QString& style);
    QColor color() const { return color_; }
    void set_color(const QColor& color);
    QPointF origin() const { return origin_; }

    // The lines in the coordinates of the widget's parent.
    std::array<QLineF, 4> lines() const;

    void paint(QPainter* painter) override;

signals:
    void borders_changed();
    void border_origin_changed();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    // A press inside the widget grabs the pointer; moves drag the widget.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void follow(QQuickItem* widget);
    void update_origin();

    QPointer<QQuickItem> widget_;
    double width_ = 0;
    QString style_ = QStringLiteral("solid");
    QColor color_ = Qt::white;
    QPointF origin_;
    QPointF drag_start_scene_;
    QPointF drag_start_pos_;
};

}  // namespace zv::view
