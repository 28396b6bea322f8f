// Pictures decoded on a worker thread before any item asks for them: an
// Image whose source is the address `preload` returned shows the picture as
// soon as the decoding has ended, without starting it only when the Image
// is created. Registered with the engine as "image://preloaded".
#pragma once

#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QUrl>

#include <map>

namespace zv::view {

class PreloadedImages : public QQuickAsyncImageProvider {
public:
    static constexpr const char* provider_name = "preloaded";

    // Starts decoding the picture in `file` and returns its address.
    QUrl preload(const QString& file);
    // Forgets the picture at `url` (a later request for it fails).
    void release(const QUrl& url);

    // Called on the engine's picture thread. An unknown address gives an
    // error; a picture that cannot be read gives an error naming its file.
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requested_size) override;

private:
    struct Picture {
        QString file;
        QFuture<QImage> image;
    };
    QMutex mutex_;
    std::map<QString, Picture> pictures_;
    int next_id_ = 0;
};

}  // namespace zv::view
