// The install screen's activity or attention indicator: a box holding at most
// one (possibly animated) image chosen by key from `source_map`.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zv::view {

class StatusImage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hidden READ hidden WRITE set_hidden NOTIFY hidden_changed)
    Q_PROPERTY(QVariantMap source_map READ source_map WRITE set_source_map NOTIFY source_changed)
    Q_PROPERTY(double anim_delay READ anim_delay WRITE set_anim_delay NOTIFY anim_delay_changed)
    Q_PROPERTY(QString loaded_image_name READ loaded_image_name NOTIFY source_changed)
    // The file of the loaded image; empty before the first set_image.
    Q_PROPERTY(QString source READ source NOTIFY source_changed)
    // Whether the image is in the box (created and not hidden).
    Q_PROPERTY(bool image_shown READ image_shown NOTIFY hidden_changed)

public:
    explicit StatusImage(QObject* parent = nullptr);

    bool hidden() const { return hidden_; }
    void set_hidden(bool hidden);
    QVariantMap source_map() const { return source_map_; }
    // Assigning the map shows its "default" image.
    void set_source_map(const QVariantMap& map);
    double anim_delay() const { return anim_delay_; }
    void set_anim_delay(double delay);
    QString loaded_image_name() const { return loaded_image_name_; }
    QString source() const { return source_; }
    bool image_shown() const { return created_ && !hidden_; }

    Q_INVOKABLE void set_image(const QString& key);
    Q_INVOKABLE void set_default_image() { set_image(QStringLiteral("default")); }
    // Keeps an "attention" image unless `on_error`.
    Q_INVOKABLE void hide(bool on_error = false);
    Q_INVOKABLE void show() { set_hidden(false); }

signals:
    void hidden_changed();
    void source_changed();
    void anim_delay_changed();

private:
    bool hidden_ = false;
    bool created_ = false;
    QVariantMap source_map_;
    double anim_delay_ = 0.05;
    QString loaded_image_name_;
    QString source_;
};

}  // namespace zv::view
