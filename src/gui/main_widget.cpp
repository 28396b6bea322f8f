/*
 * Holds the launcher's background picture and current screen for QML. set_background reuses a
 * URL's file-cache entry or starts a fetch bounded by an inactivity timeout, a deadline timer and
 * a byte limit. A finished fetch is decoded, cached and, if it is still the latest request, shown.
 * set_background_path stores the choice in settings and either swaps background_ at once or fades
 * background_new_ in, moving it into background_ when the animation ends. A preloaded copy of the
 * starting picture is served until a different file replaces it.
 */
#include "gui/main_widget.h"

#include <QFileInfo>
#include <QImage>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <exception>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "gui/qt_path.h"
#include "utils/data/settings.h"
#include "utils/filecache.h"
#include "utils/paths.h"
#include "view/preloaded_images.h"

namespace zv::gui {

namespace {

std::string text(const std::optional<QString>& s) { return s ? s->toStdString() : "None"; }

// Why a fetch was cut short, kept on its reply.
constexpr const char* kAbortReason = "zv_abort_reason";
// The size limit of the fetch, kept on its reply.
constexpr const char* kMaxBytes = "zv_max_bytes";

// Cuts the fetch short (a reply that already has everything is only
// marked: its bytes are not used).
void abort_fetch(QNetworkReply* reply, const QString& reason) {
    // The first reason wins: later calls neither overwrite it nor abort again.
    if (!reply->property(kAbortReason).toString().isEmpty()) {
        return;
    }
    reply->setProperty(kAbortReason, reason);
    // A finished reply is only marked, so on_fetch_finished still sees the reason and discards the
    // bytes.
    if (!reply->isFinished()) {
        reply->abort();
    }
}

QString too_large(qint64 max_bytes) { return QStringLiteral("the image is larger than %1 bytes").arg(max_bytes); }

}  // namespace

MainWidgetController::MainWidgetController(data::Settings& settings, QNetworkAccessManager& network,
                                           std::shared_ptr<view::PreloadedImages> pictures, QObject* parent)
    : QObject(parent), settings_(settings), network_(network), pictures_(std::move(pictures)) {
    // Chosen before the window is built rather than on its first turn of the
    // event loop: the layout then decodes the picture while it builds the
    // rest of the window, and the first frame shows it.
    const auto stored = settings_.get("last_custom_background");
    std::optional<QString> path;
    if (stored.is_string()) {
        path = QString::fromStdString(stored.get<std::string>());
    }
    spdlog::info("MainWidget: Settings background to: {}", text(path));
    set_background_path(path, false);
    // If set_background_path rejected a missing file, background_ is still empty and nothing is
    // preloaded.
    if (pictures_ != nullptr && QFileInfo::exists(background_)) {
        preloaded_file_ = background_;
        preloaded_url_ = pictures_->preload(background_);
    }
}

MainWidgetController::~MainWidgetController() {
    if (pictures_ != nullptr && !preloaded_url_.isEmpty()) {
        pictures_->release(preloaded_url_);
    }
}

QUrl MainWidgetController::background_source() const {
    // The preloaded address is used only while background_ still names the preloaded file.
    if (!preloaded_url_.isEmpty() && background_ == preloaded_file_) {
        return preloaded_url_;
    }
    return QUrl::fromLocalFile(background_);
}

QString MainWidgetController::default_background() {
    return qt_path(paths::get_resources_path({"images", "back.png"}));
}

void MainWidgetController::set_current_screen(const QString& name) {
    if (name != current_screen_) {
        current_screen_ = name;
        emit current_screen_changed();
    }
}

void MainWidgetController::set_background(const std::optional<QString>& url) {
    // Recorded first, so an earlier fetch that finishes later is not shown over this choice.
    last_background_url_ = url;
    if (!url) {
        spdlog::info("Background: No background set");
        set_background_path(std::nullopt);
        return;
    }
    // The cache path depends only on the URL, so repeating a URL reuses the file without a network
    // request.
    const QString cached = qt_path(filecache::map_file(url->toStdString()));
    if (QFileInfo::exists(cached)) {
        spdlog::info("Background: Background already fetched. Reusing cached data.");
        set_background_path(cached);
        return;
    }
    spdlog::info("Background: Fetching url: {}", url->toStdString());
    QNetworkRequest request{QUrl(*url)};
    // Inactivity ends a stalled transfer early; the timer below ends one
    // that trickles on.
    request.setTransferTimeout(fetch_timeout_ms_);
    QNetworkReply* reply = network_.get(request);
    const QString requested = *url;
    // Parented to the reply, the timer is deleted with it and cannot fire afterwards.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    const int timeout_ms = fetch_timeout_ms_;
    connect(deadline, &QTimer::timeout, reply, [reply, timeout_ms] {
        abort_fetch(reply, QStringLiteral("the transfer took longer than %1 ms").arg(timeout_ms));
    });
    deadline->start(timeout_ms);
    const qint64 max_bytes = max_image_bytes_;
    // A declared Content-Length over the limit aborts before any body arrives; a missing header
    // reads as 0 and passes.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, max_bytes] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > max_bytes) {
            abort_fetch(reply, too_large(max_bytes));
        }
    });
    // Catches servers that omit or understate the length; total is -1 when unknown, so only
    // received counts then.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, max_bytes](qint64 received, qint64 total) {
        if (received > max_bytes || total > max_bytes) {
            abort_fetch(reply, too_large(max_bytes));
        }
    });
    // on_fetch_finished reads the limit from the reply, so a later set_fetch_limits cannot change
    // the check for this fetch.
    reply->setProperty(kMaxBytes, max_bytes);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, requested] { on_fetch_finished(reply, requested); });
}

void MainWidgetController::on_fetch_finished(QNetworkReply* reply, const QString& url) {
    // deleteLater keeps the reply valid for the rest of this call.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const qint64 max_bytes = reply->property(kMaxBytes).toLongLong();
    // The buffered body is checked once more in case the last chunk crossed the limit; on a
    // finished reply this only records the reason.
    if (reply->bytesAvailable() > max_bytes) {
        abort_fetch(reply, too_large(max_bytes));
    }
    const QString aborted = reply->property(kAbortReason).toString();
    // An abort reason takes precedence because abort() itself also sets a network error.
    if (!aborted.isEmpty()) {
        spdlog::error("Background: Fetching the background image raised an error: {}", aborted.toStdString());
    } else if (status.isValid() && status.toInt() >= 400) {
        spdlog::error("Background: Fetching the background image failed");
    } else if (reply->error() != QNetworkReply::NoError) {
        spdlog::error("Background: Fetching the background image raised an error: {}",
                      reply->errorString().toStdString());
    } else {
        on_fetch_success(reply->readAll(), url);
    }
    emit fetch_finished(url);
}

void MainWidgetController::on_fetch_success(const QByteArray& bytes, const QString& url) {
    spdlog::info("Background: Fetching the background image succeeded! {}", url.toStdString());
    // The format is the text after the last dot: a URL ending in /bg.jpg gives jpg; with no dot,
    // lastIndexOf gives -1 and the whole URL is used.
    const QString format = url.mid(url.lastIndexOf(QLatin1Char('.')) + 1);
    QImage image;
    if (!image.loadFromData(bytes, format.toLatin1().constData())) {
        spdlog::error("Background: The image downloaded could not be correctly loaded: {}",
                      "the data is not a " + format.toStdString() + " image");
        return;
    }
    try {
        // Decoding comes first, so data that is not an image is never cached and reused.
        filecache::save_file(url.toStdString(), bytes.toStdString());
    } catch (const std::exception& e) {
        // A full disk, a locked file or a read-only cache: the current
        // background stays, and no partly written entry is left behind.
        spdlog::error("Background: Could not store the background image in the file cache: {}", e.what());
        std::error_code ignored;
        std::filesystem::path partial = filecache::map_file(url.toStdString());
        // Removes the cache path with _tmp appended, and ignores any error from the removal.
        partial += "_tmp";
        std::filesystem::remove(partial, ignored);
        return;
    }
    // The image is shown only if no later set_background call chose another URL; otherwise it just
    // stays cached.
    if (last_background_url_ == url) {
        set_background_path(qt_path(filecache::map_file(url.toStdString())), true);
    }
}

void MainWidgetController::set_background_path(const std::optional<QString>& path, bool use_transition) {
    try {
        settings_.set("last_custom_background", path ? data::Value(path->toStdString()) : data::Value(nullptr));
    } catch (const std::exception& e) {
        // config.json cannot be written (a full disk, say): the picture
        // still changes; the next start shows the one remembered before.
        spdlog::error("Background: Could not remember the background: {}", e.what());
    }
    const QString file = path ? *path : default_background();
    // Asking for the file already shown does nothing unless a fade is running, in which case the
    // fade restarts toward that file.
    if (background_ == file && !fading()) {
        spdlog::info("Background: The requested background is already used. Not doing anything.");
        return;
    }
    spdlog::info("Background: setting background to: {}", file.toStdString());
    if (!QFileInfo::exists(file)) {
        spdlog::info("Background: Trying to set the background to an nonexistent file: {}",
                     file.toStdString());
        return;
    }
    // The incoming layer starts invisible on both paths, so a direct swap never leaves a
    // half-faded picture on top.
    set_new_opacity(0);
    if (!use_transition) {
        background_ = file;
        release_replaced_preload();
        emit background_changed();
        return;
    }
    background_new_ = file;
    emit background_changed();
    // A running fade is stopped and discarded; background_ still holds the picture from before it,
    // so the new fade starts from that.
    if (anim_) {
        anim_->stop();
        anim_->deleteLater();
    }
    anim_ = new QVariantAnimation(this);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setDuration(FADE_MS);
    anim_->setEasingCurve(QEasingCurve::Linear);
    connect(anim_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { set_new_opacity(v.toDouble()); });
    connect(anim_, &QVariantAnimation::finished, this, &MainWidgetController::_pop_background);
    anim_->start();
}

void MainWidgetController::_pop_background() {
    // The new picture becomes the base layer, and the top layer is hidden again in the same turn.
    background_ = background_new_;
    release_replaced_preload();
    set_new_opacity(0);
    if (anim_) {
        anim_->deleteLater();
        // Cleared so fading() reports false and a later request for the same file is skipped.
        anim_ = nullptr;
    }
    emit background_changed();
}

void MainWidgetController::release_replaced_preload() {
    // The preload is released only once the shown file differs from the preloaded one.
    if (pictures_ != nullptr && !preloaded_url_.isEmpty() && background_ != preloaded_file_) {
        pictures_->release(preloaded_url_);
        preloaded_url_.clear();
        preloaded_file_.clear();
    }
}

void MainWidgetController::set_new_opacity(double opacity) {
    // Notifies QML only on a real change.
    if (opacity != background_new_opacity_) {
        background_new_opacity_ = opacity;
        emit background_new_opacity_changed();
    }
}

}  // namespace zv::gui
