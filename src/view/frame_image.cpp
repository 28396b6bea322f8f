/*
 * Loads a still image, or a frame set from a ZIP archive of stored entries, and plays the frames
 * on a timer. read_zip_entries walks the local headers and returns the entry bytes sorted by name.
 * set_source decodes the first usable entry and keeps the rest encoded, and frame decodes each one
 * when paint first needs it. restart_timer runs after every change of source, delay, visibility or
 * window.
 */
#include "view/frame_image.h"

#include <QFile>
#include <QPainter>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <map>

#include <spdlog/spdlog.h>

namespace zv::view {

namespace {

// This is compared with the first four bytes of each entry, and the walk stops at the first place
// it does not match.
constexpr quint32 kLocalHeader = 0x04034b50;

quint16 u16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 u32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}

QString local_path(const QString& source) {
    const QUrl url(source);
    return url.isLocalFile() ? url.toLocalFile() : source;
}

}  // namespace

QList<QByteArray> read_zip_entries(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        spdlog::error("FrameImage: Could not open {}", path.toStdString());
        return {};
    }
    const QByteArray zip = f.readAll();
    std::map<QString, QByteArray> by_name;
    qsizetype at = 0;
    // Each header has 30 fixed bytes before the name, so all of them must be in the buffer before
    // its fields are read.
    while (at + 30 <= zip.size() && u32(zip, at) == kLocalHeader) {
        const quint16 flags = u16(zip, at + 6);
        const quint16 method = u16(zip, at + 8);
        const quint32 size = u32(zip, at + 18);
        const quint16 name_len = u16(zip, at + 26);
        const quint16 extra_len = u16(zip, at + 28);
        const qsizetype data_at = at + 30 + name_len + extra_len;
        // Only stored entries with their size in the header can be cut out by offset. Any other
        // method, a size given after the data, or data running past the file end rejects the whole
        // archive.
        if (method != 0 || (flags & 0x08) != 0 || data_at + size > zip.size()) {
            spdlog::error("FrameImage: {} holds an entry that is compressed or truncated",
                          path.toStdString());
            return {};
        }
        const QString name = QString::fromUtf8(zip.mid(at + 30, name_len));
        // Names ending in '/' are folders and hold no frame. A repeated name keeps the last
        // entry's bytes.
        if (!name.endsWith(QLatin1Char('/'))) {
            by_name[name] = zip.mid(data_at, size);
        }
        at = data_at + size;
    }
    QList<QByteArray> entries;
    // std::map orders by QString comparison, so "frame10" sorts before "frame2".
    for (auto& [name, bytes] : by_name) {
        entries.append(bytes);
    }
    return entries;
}

QList<QImage> read_zip_frames(const QString& path) {
    QList<QImage> frames;
    for (const QByteArray& bytes : read_zip_entries(path)) {
        QImage frame;
        // Entries that are not images are dropped.
        if (frame.loadFromData(bytes)) {
            frames.append(frame);
        }
    }
    return frames;
}

FrameImage::FrameImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(&timer_, &QTimer::timeout, this, &FrameImage::next_frame);
}

void FrameImage::set_source(const QString& source) {
    if (source == source_) {
        return;
    }
    source_ = source;
    const QString path = local_path(source);
    frames_.clear();
    encoded_.clear();
    if (path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
        // Only the first frame is decoded now; the others when they are due.
        for (const QByteArray& bytes : read_zip_entries(path)) {
            QImage frame;
            // Entries before the first one that decodes are skipped; after it, every entry is kept
            // undecoded. Entries A (bad), B, C give frames_ [B, empty] and encoded_ [empty, C's
            // bytes].
            if (frames_.isEmpty() && !frame.loadFromData(bytes)) {
                continue;
            }
            frames_.append(frame);
            encoded_.append(frames_.size() == 1 ? QByteArray() : bytes);
        }
    } else if (!path.isEmpty()) {
        QImage image(path);
        if (!image.isNull()) {
            frames_.append(image);
            encoded_.append(QByteArray());
        }
    }
    current_ = 0;
    if (!frames_.isEmpty()) {
        setImplicitSize(frames_.first().width(), frames_.first().height());
    }
    restart_timer();
    emit source_changed();
    update();
}

void FrameImage::set_anim_delay(double delay) {
    if (delay != anim_delay_) {
        anim_delay_ = delay;
        restart_timer();
        emit anim_delay_changed();
    }
}

void FrameImage::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged) {
        restart_timer();
    } else if (change == ItemSceneChange) {
        // Leaving the window stops playback; joining one may start it.
        in_window_ = value.window != nullptr;
        restart_timer();
    }
}

void FrameImage::restart_timer() {
    timer_.stop();
    // Only a frame set that can be seen plays: a hidden one costs nothing.
    if (frames_.size() > 1 && anim_delay_ > 0 && isVisible() && in_window_) {
        // Seconds become milliseconds: 0.05 gives 50 ms, while 0.0004 gives 0 and is raised to 1
        // ms.
        timer_.start(std::max(1, static_cast<int>(anim_delay_ * 1000)));
    }
}

void FrameImage::next_frame() {
    // Wraps to 0 after the last frame. The timer only runs with two or more frames, so the divisor
    // is not zero here.
    current_ = (current_ + 1) % static_cast<int>(frames_.size());
    emit frame_changed();
    update();
}

const QImage& FrameImage::frame(int index) {
    QByteArray& bytes = encoded_[index];
    if (!bytes.isEmpty()) {
        // A frame that does not decode stays empty and is drawn as nothing.
        frames_[index].loadFromData(bytes);
        // Bytes are cleared after one try, so a frame that fails to decode is not tried again.
        bytes.clear();
    }
    return frames_.at(index);
}

void FrameImage::paint(QPainter* painter) {
    if (frames_.isEmpty()) {
        return;
    }
    const QImage& img = frame(current_);
    // The image is fitted by aspect and centred: a 200×100 image in a 100×100 item draws at 100×50
    // with its top at 25.
    QSizeF s = img.size().scaled(size().toSize(), Qt::KeepAspectRatio);
    const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(),
                        s.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, img);
}

}  // namespace zv::view
