// The root of the launcher window: the screen manager with "install_screen"
// and "pref_screen" over a full-window background picture that cross-fades
// to each server's own image, fetched once and kept in the file cache.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantAnimation>
#include <memory>
#include <optional>

namespace zv::data {
class Settings;
}

namespace zv::view {
class PreloadedImages;
}

namespace zv::gui {

class MainWidgetController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MainWidgetController)
    QML_UNCREATABLE("Created by the launcher application")
    // The file shown as `background` and the one fading in as `background_new`.
    Q_PROPERTY(QUrl background_source READ background_source NOTIFY background_changed)
    Q_PROPERTY(QUrl background_new_source READ background_new_source NOTIFY background_changed)
    Q_PROPERTY(
        double background_new_opacity READ background_new_opacity NOTIFY background_new_opacity_changed)
    // The screen on top: "install_screen" or "pref_screen".
    Q_PROPERTY(
        QString current_screen READ current_screen WRITE set_current_screen NOTIFY current_screen_changed)

public:
    // A fetch ends after this long in all, and as soon as it has been
    // silent this long.
    static constexpr int FETCH_TIMEOUT_MS = 30000;
    // A background larger than this is not fetched.
    static constexpr qint64 MAX_IMAGE_BYTES = 8 * 1024 * 1024;
    static constexpr int FADE_MS = 2000;

    // Shows the remembered background from the start (the window's first
    // frame already has it). With `pictures`, that first background is
    // decoded from here on and `background_source` is its preloaded address
    // until another background replaces it.
    MainWidgetController(data::Settings& settings, QNetworkAccessManager& network,
                         std::shared_ptr<view::PreloadedImages> pictures = nullptr,
                         QObject* parent = nullptr);
    ~MainWidgetController() override;

    QUrl background_source() const;
    QUrl background_new_source() const { return QUrl::fromLocalFile(background_new_); }
    double background_new_opacity() const { return background_new_opacity_; }
    QString current_screen() const { return current_screen_; }
    void set_current_screen(const QString& name);

    // The default background (images/back.png of the resources).
    static QString default_background();

    // Shows the background at `url`: from the cache, or fetched first;
    // nullopt shows the default.
    void set_background(const std::optional<QString>& url);
    // Shows the image file at `path` (nullopt: the default), fading over 2 s
    // with `use_transition`.
    void set_background_path(const std::optional<QString>& path, bool use_transition = true);

    // Tests shorten the limits of later fetches.
    void set_fetch_limits(int timeout_ms, qint64 max_bytes) {
        fetch_timeout_ms_ = timeout_ms;
        max_image_bytes_ = max_bytes;
    }

    const std::optional<QString>& last_background_url() const { return last_background_url_; }
    // The file `background` shows.
    const QString& background_path() const { return background_; }
    bool fading() const { return anim_ != nullptr; }

signals:
    void background_changed();
    void background_new_opacity_changed();
    void current_screen_changed();
    // A fetch of a background ended (shown, cached only, or failed).
    void fetch_finished(const QString& url);

private:
    void on_fetch_finished(QNetworkReply* reply, const QString& url);
    void on_fetch_success(const QByteArray& bytes, const QString& url);
    void _pop_background();
    void set_new_opacity(double opacity);
    // Forgets the preloaded first background once another one is shown.
    void release_replaced_preload();

    data::Settings& settings_;
    QNetworkAccessManager& network_;
    std::optional<QString> last_background_url_;
    QPointer<QVariantAnimation> anim_;
    QString background_;
    QString background_new_;
    // The first background, decoded ahead, and the address it is served at.
    std::shared_ptr<view::PreloadedImages> pictures_;
    QString preloaded_file_;
    QUrl preloaded_url_;
    double background_new_opacity_ = 0;
    int fetch_timeout_ms_ = FETCH_TIMEOUT_MS;
    qint64 max_image_bytes_ = MAX_IMAGE_BYTES;
    QString current_screen_ = QStringLiteral("install_screen");
};

}  // namespace zv::gui
