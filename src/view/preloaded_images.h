// Pictures decoded on a worker thread before any item asks for them: an
// Image whose source is the address `preload` returned shows the picture as
// soon as the decoding has ended, instead of starting it only when the Image
// is created. The engine serves them through `provider` as
// "image://preloaded/<n>". The store is shared by its users and the
// provider, so either may go first.
#pragma once

#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>

class QQuickAsyncImageProvider;
class QQuickImageResponse;

namespace zv::view {

class PreloadedImages {
public:
    static constexpr const char* provider_name = "preloaded";

    // Starts decoding the picture in `file` and returns its address.
    QUrl preload(const QString& file);
    // Forgets the picture at `url` (a later request for it fails).
    void release(const QUrl& url);

    // The answer to a request for `id` (the address's last part): the
    // picture once decoded, scaled to `requested_size` when that is valid;
    // an error for an unknown address or a picture that cannot be read.
    // Safe from any thread.
    QQuickImageResponse* respond(const QString& id, const QSize& requested_size);

    // An image provider for the engine (which takes it) serving `store`.
    static QQuickAsyncImageProvider* provider(std::shared_ptr<PreloadedImages> store);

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
