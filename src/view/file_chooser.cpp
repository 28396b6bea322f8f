/*
 * Runs one file or folder prompt as a small state machine that QML drives. open builds a chooser,
 * makes it the hub's current one and raises dialog_shown, and the bound view reports back through
 * dialog_accepted, dialog_canceled, refusal_closed or dialogs_failed. A refused path keeps the
 * chooser open with refusal_ set until refusal_closed shows the dialog again. Acceptance,
 * cancellation or failure ends in close_view, which clears the hub's current if it is this chooser
 * and schedules deletion.
 */
#include "view/file_chooser.h"

#include <QDir>
#include <QJSEngine>
#include <QUrl>

#include <spdlog/spdlog.h>

namespace zv::view {

QUrl FileChooser::folder_url() const {
    // An empty start path gives an empty URL rather than a file URL of nothing.
    return path_.isEmpty() ? QUrl() : QUrl::fromLocalFile(path_);
}

FileChooser* FileChooser::open(const QString& path, const QString& title, SuccessHandler on_success,
                               CancelHandler on_canceled, bool select_dir, FileTypes filetypes) {
    auto* chooser = new FileChooser(path, title, std::move(on_success), std::move(on_canceled),
                                    select_dir, std::move(filetypes));
    FileChooserHub::instance()->set_current(chooser);
    chooser->show_dialog();
    return chooser;
}

FileChooser::FileChooser(QString path, QString title, SuccessHandler on_success,
                         CancelHandler on_canceled, bool select_dir, FileTypes filetypes)
    : path_(std::move(path)),
      title_(std::move(title)),
      on_success_(std::move(on_success)),
      on_canceled_(std::move(on_canceled)),
      select_dir_(select_dir),
      filetypes_(std::move(filetypes)) {}

QStringList FileChooser::name_filters() const {
    QStringList out;
    for (const auto& [description, pattern] : filetypes_) {
        // ("images", "*.png") becomes "images (*.png)".
        out << description + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return out;
}

void FileChooser::show_dialog() {
    dialog_shown_ = true;
    refusal_.clear();
    emit state_changed();
}

void FileChooser::dialog_canceled() {
    // Only an answer to a shown dialog counts, so a second report for the same dialog does
    // nothing.
    if (!dialog_shown_) {
        return;
    }
    dialog_shown_ = false;
    spdlog::info("FileChooser: User canceled the prompt");
    if (on_canceled_) {
        on_canceled_();
    }
    close_view();
}

void FileChooser::dialogs_failed(const QString& error) {
    // This is keyed on open_ rather than dialog_shown_, so a failure also ends a chooser that is
    // showing a refusal.
    if (!open_) {
        return;
    }
    spdlog::error("FileChooser: The dialogs could not be shown: {}", error.toStdString());
    dialog_shown_ = false;
    refusal_.clear();
    if (on_canceled_) {
        on_canceled_();
    }
    close_view();
}

void FileChooser::dialog_accepted(const QString& chosen) {
    if (!dialog_shown_) {
        return;
    }
    dialog_shown_ = false;
    const QUrl url(chosen);
    QString path = url.isLocalFile() ? url.toLocalFile() : chosen;
    if (path.isEmpty()) {
        dialog_canceled();
        return;
    }
    // "C:/a/b" becomes "C:\a\b" where the native separator is a backslash; elsewhere the path is
    // unchanged.
    path.replace(QLatin1Char('/'), QDir::separator());
    spdlog::info("FileChooser: User selected {}", path.toStdString());
    if (on_success_) {
        // A returned text refuses the path: the chooser stays open with the text in refusal_, and
        // dialog_shown_ stays false until refusal_closed.
        if (auto refusal = on_success_(path)) {
            spdlog::error("{}", refusal->toStdString());
            refusal_ = *refusal;
            emit state_changed();
            return;
        }
    }
    close_view();
}

void FileChooser::refusal_closed() {
    // With no refusal pending there is nothing to ask again.
    if (!refusal_.isEmpty()) {
        show_dialog();
    }
}

void FileChooser::close_view() {
    open_ = false;
    emit state_changed();
    emit closed();
    // This is checked because a newer chooser may already be current; only this chooser's own slot
    // is cleared.
    if (FileChooserHub::instance()->current() == this) {
        FileChooserHub::instance()->set_current(nullptr);
    }
    deleteLater();
}

FileChooserHub* FileChooserHub::instance() {
    // The hub is made on first use and never deleted.
    static auto* hub = new FileChooserHub();
    return hub;
}

FileChooserHub* FileChooserHub::create(QQmlEngine*, QJSEngine*) {
    auto* hub = instance();
    // The QML engine must not delete the C++ singleton it is handed.
    QJSEngine::setObjectOwnership(hub, QJSEngine::CppOwnership);
    return hub;
}

void FileChooserHub::set_current(FileChooser* chooser) {
    // Listeners are notified only on a real change.
    if (current_ != chooser) {
        current_ = chooser;
        emit current_changed();
    }
}

}  // namespace zv::view
