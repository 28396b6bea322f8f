#include "view/preloaded_images.h"

#include <QFutureWatcher>
#include <QQuickAsyncImageProvider>
#include <QQuickTextureFactory>
#include <QtConcurrent/QtConcurrentRun>

namespace zv::view {

namespace {

class PictureResponse : public QQuickImageResponse {
public:
    // The signal is connected before setFuture so no finished report of the watcher is missed.
    PictureResponse(QFuture<QImage> image, QString error, QSize requested_size)
        : image_(std::move(image)), error_(std::move(error)), requested_size_(requested_size) {
        connect(&watcher_, &QFutureWatcherBase::finished, this, &QQuickImageResponse::finished);
        watcher_.setFuture(image_);
    }

    // result() is read after finished. Example: a 400x200 picture requested at 100x100 becomes
    // 100x50; an invalid requested size keeps the decoded size.
    QQuickTextureFactory* textureFactory() const override {
        QImage image = image_.result();
        if (requested_size_.isValid() && !image.isNull() && image.size() != requested_size_) {
            image = image.scaled(requested_size_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        return QQuickTextureFactory::textureFactoryForImage(image);
    }

    // QImage(file) is null when the file cannot be read, which is the only case reported as an
    // error.
    QString errorString() const override { return image_.result().isNull() ? error_ : QString(); }

private:
    QFuture<QImage> image_;
    QString error_;
    QSize requested_size_;
    QFutureWatcher<QImage> watcher_;
};

class Provider : public QQuickAsyncImageProvider {
public:
    // Holding a share keeps the store alive as long as the engine keeps the provider.
    explicit Provider(std::shared_ptr<PreloadedImages> store) : store_(std::move(store)) {}

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requested_size) override {
        return store_->respond(id, requested_size);
    }

private:
    std::shared_ptr<PreloadedImages> store_;
};

}  // namespace

QQuickAsyncImageProvider* PreloadedImages::provider(std::shared_ptr<PreloadedImages> store) {
    return new Provider(std::move(store));
}

QUrl PreloadedImages::preload(const QString& file) {
    QMutexLocker lock(&mutex_);
    const QString id = QString::number(next_id_++);
    pictures_[id] = Picture{file, QtConcurrent::run([file] { return QImage(file); })};
    return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(provider_name), id));
}

void PreloadedImages::release(const QUrl& url) {
    QMutexLocker lock(&mutex_);
    pictures_.erase(url.path().mid(1));
}

QQuickImageResponse* PreloadedImages::respond(const QString& id, const QSize& requested_size) {
    QMutexLocker lock(&mutex_);
    const auto it = pictures_.find(id);
    if (it == pictures_.end()) {
        // An already finished future holding a null image makes the response finish at once with
        // this error.
        return new PictureResponse(QtFuture::makeReadyFuture(QImage()),
                                   QStringLiteral("no preloaded picture %1").arg(id), requested_size);
    }
    return new PictureResponse(
        it->second.image, QStringLiteral("cannot read the picture %1").arg(it->second.file), requested_size);
}

}  // namespace zv::view
