/*
 * Backs the QML singleton Popups and the content-following popup height: fixed texts, markup
 * conversion, escaping, clipboard and link opening through one process-wide opener, plus
 * VResizeLogic, which measures a popup's decoration once and adds it to content heights.
 */
#include "view/popups/popups.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMutex>

#include <spdlog/spdlog.h>

#include "utils/error_format.h"
#include "utils/platform/link_policy.h"
#include "view/popups/markup.h"

namespace zv::view {
namespace {

// A function-local static, so there is one opener for the whole process, built on first use and
// empty until set_link_opener assigns it.
std::function<void(const QString&)>& link_opener() {
    static std::function<void(const QString&)> opener;
    return opener;
}

}  // namespace

void set_link_opener(std::function<void(const QString&)> opener) {
    link_opener() = std::move(opener);
}

// An empty opener falls back to the platform check with an empty set of local roots.
void open_popup_link(const QString& link) {
    if (link_opener()) {
        link_opener()(link);
        return;
    }
    // Without an application only web addresses open.
    platform::open_checked_link(link.toStdString(), {});
}

QString Popups::popup_title() {
    // Read with an explicit length as UTF-8, so no terminating zero is needed.
    return QString::fromUtf8(POPUP_TITLE.data(), static_cast<qsizetype>(POPUP_TITLE.size()));
}

QString Popups::default_error_message() {
    return QString::fromStdString(DEFAULT_ERROR_MESSAGE());
}

QString Popups::rich_text(const QString& markup) const { return markup_to_rich_text(markup); }
QString Popups::plain_text(const QString& markup) const { return markup_to_plain_text(markup); }

// Escaping comes first so the inserted <br> stays markup: "a<b\nc" becomes "a&lt;b<br>c".
QString Popups::escaped(const QString& text) const {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

void Popups::copy_to_clipboard(const QString& text) const {
    // clipboard() can return null, in which case the text is dropped.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}

// Once a value is stored it is never measured again. Example: popup 300, container 260 gives a
// decoration of 40.
bool VResizeLogic::measure(qreal popup_height, qreal container_height) {
    if (decoration_) {
        return true;
    }
    if (popup_height == container_height) {
        // The popup tries again just before the next frame.
        spdlog::debug("Vpopup: Decorations size unknown, rescheduling resizing process");
        return false;
    }
    decoration_ = popup_height - container_height;
    emit decoration_changed();
    return true;
}

// With decoration 40, content 200 gives a popup height of 240.
qreal VResizeLogic::height_for(qreal content_height) const {
    if (!decoration_) {
        spdlog::debug("Vpopup: Decorations size unknown, rescheduling resizing process");
        return -1;
    }
    return content_height + *decoration_;
}

}  // namespace zv::view
