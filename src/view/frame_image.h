// An image item that also plays frame sets: a ".zip" source holds one image
// per frame (stored, in name order), shown `anim_delay` seconds apart while
// the item is visible in a window.
#pragma once

#include <QImage>
#include <QList>
#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace zv::view {

// The frames of a ZIP archive whose entries are stored uncompressed, sorted
// by entry name. An unreadable archive or a compressed entry gives no frames
// (logged).
QList<QImage> read_zip_frames(const QString& path);
// The same entries still encoded, in the same order.
QList<QByteArray> read_zip_entries(const QString& path);

class FrameImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE set_source NOTIFY source_changed)
    Q_PROPERTY(double anim_delay READ anim_delay WRITE set_anim_delay NOTIFY anim_delay_changed)
    Q_PROPERTY(int frame_count READ frame_count NOTIFY source_changed)
    Q_PROPERTY(int current_frame READ current_frame NOTIFY frame_changed)

public:
    explicit FrameImage(QQuickItem* parent = nullptr);

    QString source() const { return source_; }
    void set_source(const QString& source);
    double anim_delay() const { return anim_delay_; }
    void set_anim_delay(double delay);
    int frame_count() const { return static_cast<int>(frames_.size()); }
    int current_frame() const { return current_; }

    void paint(QPainter* painter) override;
    // Whether the frames are playing (a frame set on a visible item).
    bool playing() const { return timer_.isActive(); }

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

signals:
    void source_changed();
    void anim_delay_changed();
    void frame_changed();

private:
    void next_frame();
    void restart_timer();
    // Frame `index`, decoded on its first use.
    const QImage& frame(int index);

    QString source_;
    double anim_delay_ = 0.05;
    // A frame set decodes its first frame at once and each other frame when
    // it is first drawn: the window's first frame needs only one.
    QList<QImage> frames_;
    QList<QByteArray> encoded_;  // per frame; empty once decoded
    int current_ = 0;
    bool in_window_ = false;
    QTimer timer_;
};

}  // namespace zv::view
