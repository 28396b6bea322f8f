/*
 * Keeps the indicator's chosen image and its visibility: assigning source_map loads its "default"
 * key, set_image switches source and name, and hide/show flip hidden. hidden_changed also
 * announces image_shown, so it is emitted whenever that derived value flips.
 */
#include "view/status_image.h"

#include <spdlog/spdlog.h>

namespace zv::view {

StatusImage::StatusImage(QObject* parent) : QObject(parent) {}

void StatusImage::set_hidden(bool hidden) {
    if (hidden != hidden_) {
        hidden_ = hidden;
        emit hidden_changed();
    }
}

void StatusImage::set_source_map(const QVariantMap& map) {
    source_map_ = map;
    set_default_image();
}

void StatusImage::set_anim_delay(double delay) {
    if (delay != anim_delay_) {
        anim_delay_ = delay;
        emit anim_delay_changed();
    }
}

void StatusImage::set_image(const QString& key) {
    if (!source_map_.contains(key)) {
        // An unknown key leaves source, name and created state untouched; a map without "default"
        // keeps the previous image.
        spdlog::error("StatusImage: your key \"{}\" is not in source_map", key.toStdString());
        return;
    }
    // The first successful call sets created_, which turns image_shown true when not hidden, so
    // hidden_changed must be emitted then.
    const bool was_shown = image_shown();
    created_ = true;
    source_ = source_map_.value(key).toString();
    loaded_image_name_ = key;
    emit source_changed();
    if (was_shown != image_shown()) {
        emit hidden_changed();
    }
}

void StatusImage::hide(bool on_error) {
    // Any call without on_error leaves an "attention" image visible.
    if (loaded_image_name_ == QLatin1String("attention") && !on_error) {
        return;
    }
    set_hidden(true);
}

}  // namespace zv::view
