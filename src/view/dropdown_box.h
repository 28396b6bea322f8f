// The state of a DropdownBox: its values, default and shown text.
#pragma once

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace zv::view {

class DropdownState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList values READ values WRITE set_values NOTIFY values_changed)
    // The default text (the widget's `default`, a reserved word in QML).
    Q_PROPERTY(QString default_value READ default_value WRITE set_default_value NOTIFY default_changed)
    Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
    Q_PROPERTY(QColor selection_color READ selection_color CONSTANT)
    Q_PROPERTY(bool open READ is_open NOTIFY open_changed)

public:
    explicit DropdownState(QObject* parent = nullptr);
    explicit DropdownState(const QStringList& values, QObject* parent = nullptr);

    QStringList values() const { return values_; }
    // Rebuilds the entries; without a default, shows the first value.
    void set_values(const QStringList& values);
    QString default_value() const { return default_; }
    // A non-empty default is shown at once.
    void set_default_value(const QString& value);
    QString text() const { return text_; }
    void set_text(const QString& text);
    // The dominant colour of the community with alpha 0.8.
    QColor selection_color() const;
    bool is_open() const { return open_; }

    // A click on the box opens the list.
    Q_INVOKABLE void open_list();
    // Choosing an entry closes the list and shows its text.
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void close_list();

signals:
    void values_changed();
    void default_changed();
    void text_changed();
    void open_changed();

private:
    QStringList values_;
    QString default_;
    QString text_;
    bool open_ = false;
};

}  // namespace zv::view
