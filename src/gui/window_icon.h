// The window icon, read on a worker thread from the start-up's fourth step:
// the file's pictures (an .ico holds several sizes) are decoded there, and
// only turned into the icon on the main thread when it is set.
#pragma once

#include <QFuture>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

namespace zv::gui {

class WindowIconLoad {
public:
    // Starts reading every picture of `file`.
    explicit WindowIconLoad(const QString& file);

    // The icon, once the pictures are read; a null icon when none could be.
    QIcon icon();

private:
    QFuture<QList<QImage>> images_;
};

}  // namespace zv::gui
