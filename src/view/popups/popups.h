// What the popups' QML needs from C++, reachable as the singleton Popups:
// their fixed texts, the markup translation, link opening, the clipboard and
// the sizing rule of popups whose height follows their content.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zv::view {

// Opens a link pressed in a popup. The application sets its own opener
// (BaseApp::open_hyperlink); without one, the link is judged with no local
// roots and handed to the browser service. Tests substitute.
void set_link_opener(std::function<void(const QString&)> opener);
void open_popup_link(const QString& link);

class Popups : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString popup_title READ popup_title CONSTANT)
    Q_PROPERTY(QString message_title READ message_title CONSTANT)
    Q_PROPERTY(QString default_error_message READ default_error_message CONSTANT)

public:
    explicit Popups(QObject* parent = nullptr) : QObject(parent) {}

    static QString popup_title();
    static QString message_title() { return QStringLiteral("Message"); }
    static QString default_error_message();

    // Markup to rich text (see markup.h).
    Q_INVOKABLE QString rich_text(const QString& markup) const;
    // Markup without its tags, as a screen reader reads it.
    Q_INVOKABLE QString plain_text(const QString& markup) const;
    // Plain text as is, escaped for a rich-text label.
    Q_INVOKABLE QString escaped(const QString& text) const;
    Q_INVOKABLE void open_link(const QString& link) const { open_popup_link(link); }
    Q_INVOKABLE void copy_to_clipboard(const QString& text) const;
};

// The height rule of a popup that follows its content. The decoration size
// (title, separator, paddings) is unknown while the popup is as tall as its
// inner container, which it is before the first layout; afterwards it is
// the difference, measured once.
class VResizeLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal decoration READ decoration NOTIFY decoration_changed)
    Q_PROPERTY(bool known READ known NOTIFY decoration_changed)

public:
    explicit VResizeLogic(QObject* parent = nullptr) : QObject(parent) {}

    qreal decoration() const { return decoration_.value_or(0); }
    bool known() const { return decoration_.has_value(); }

    // Measures the decoration once: no result while the two heights agree
    // (logged; the popup tries again before the next frame).
    Q_INVOKABLE bool measure(qreal popup_height, qreal container_height);
    // The popup height for a content height, or -1 while the decoration
    // is unknown (the caller tries again before the next frame; logged).
    Q_INVOKABLE qreal height_for(qreal content_height) const;

signals:
    void decoration_changed();

private:
    std::optional<qreal> decoration_;
};

}  // namespace zv::view
