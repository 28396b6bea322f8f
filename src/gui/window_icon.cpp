/*
 * Decodes every image of a file on Qt's global thread pool and later builds a QIcon from them;
 * icon blocks on the future until reading ends.
 */
#include "gui/window_icon.h"

#include <QImageReader>
#include <QPixmap>
#include <QtConcurrent/QtConcurrentRun>

namespace zv::gui {

namespace {

QList<QImage> read_all(const QString& file) {
    QList<QImage> images;
    QImageReader reader(file);
    // Stops at the first image that fails to decode, so the frames after it are dropped; an
    // unreadable file gives an empty list.
    do {
        QImage image = reader.read();
        if (image.isNull()) {
            break;
        }
        images.append(std::move(image));
    } while (reader.jumpToNextImage());
    return images;
}

}  // namespace

WindowIconLoad::WindowIconLoad(const QString& file) : images_(QtConcurrent::run(read_all, file)) {}

QIcon WindowIconLoad::icon() {
    QIcon icon;
    for (const QImage& image : images_.result()) {
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace zv::gui
