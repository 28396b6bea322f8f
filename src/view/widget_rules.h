// Small rules of the widgets, reachable from QML as the singleton WidgetRules:
// the number input's filter and the tooltip bubble's text and placement.
#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zv::view {

// The text after inserting `piece`: kept whole when its first character is a
// digit 0-9, dropped whole otherwise.
bool number_insert_allowed(const QString& piece);

// The text a NumberInput keeps after an edit from `before` to `after`: the
// inserted piece (found by comparing the two) goes through the filter.
QString number_filter_edit(const QString& before, const QString& after);

// 0 for an empty text, the whole-number value, or 0 with a logged warning.
long long number_input_value(const QString& text);

// The bubble of a widget of `widget_size` whose text needs `text_size`:
// the text plus 30 pixels each way, centred horizontally; hanging below the
// widget when `arrow_pos` begins with "top", standing above it otherwise.
// Relative to the widget.
QRectF bubble_rect(QSizeF widget_size, QSizeF text_size, const QString& arrow_pos);

// A colour written as hexadecimal RGBA ("#RRGGBBAA" or "#RRGGBB").
QColor parse_rgba_hex(const QString& text);

// The community's dominant colour, and the same colour with alpha 0.8.
QColor dominant_color();
QColor selection_color();

class WidgetRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor dominant_color READ dominant CONSTANT)
    Q_PROPERTY(QColor selection_color READ selection CONSTANT)

public:
    explicit WidgetRules(QObject* parent = nullptr) : QObject(parent) {}

    QColor dominant() const { return dominant_color(); }
    QColor selection() const { return selection_color(); }

    Q_INVOKABLE QString number_filter(const QString& before, const QString& after) const {
        return number_filter_edit(before, after);
    }
    Q_INVOKABLE qint64 number_value(const QString& text) const { return number_input_value(text); }
    Q_INVOKABLE QString bubble_text(const QString& text) const { return text.trimmed(); }
    // Markdown as a screen reader reads it: the text without its marks.
    Q_INVOKABLE QString markdown_plain_text(const QString& markdown) const;
    Q_INVOKABLE QRectF bubble_geometry(QSizeF widget_size, QSizeF text_size,
                                       const QString& arrow_pos) const {
        return bubble_rect(widget_size, text_size, arrow_pos);
    }
};

}  // namespace zv::view
