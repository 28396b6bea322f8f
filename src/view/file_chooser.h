// A wrapper around the system's directory and file dialogs with a
// refuse-and-ask-again loop. The chooser blocks the interface with a modal
// view while it is open; FileChooserView.qml shows it (bound to
// FileChooserHub.current).
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zv::view {

class FileChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by FileChooser::open")
    Q_PROPERTY(QString path READ path CONSTANT)
    // The start path as a file URL for the dialogs' currentFolder.
    Q_PROPERTY(QUrl folder_url READ folder_url CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool select_dir READ select_dir CONSTANT)
    // "description (pattern)" entries for the file dialog.
    Q_PROPERTY(QStringList name_filters READ name_filters CONSTANT)
    Q_PROPERTY(bool dialog_shown READ dialog_shown NOTIFY state_changed)
    Q_PROPERTY(QString refusal READ refusal NOTIFY state_changed)
    Q_PROPERTY(bool is_open READ is_open NOTIFY state_changed)

public:
    // Answers an error text to refuse the chosen path, or nothing to accept it.
    using SuccessHandler = std::function<std::optional<QString>(const QString&)>;
    using CancelHandler = std::function<void()>;
    using FileTypes = std::vector<std::pair<QString, QString>>;

    // Opens a chooser at once and makes it the hub's current one.
    static FileChooser* open(const QString& path, const QString& title, SuccessHandler on_success,
                             CancelHandler on_canceled, bool select_dir = true,
                             FileTypes filetypes = {{QStringLiteral("all files"), QStringLiteral("*")}});

    QString path() const { return path_; }
    // QUrl::fromLocalFile: a drive path, a '#' or a '%' in the path stay
    // part of the path (a "file://" prefix would make "file://C:\\..." an
    // invalid address, and '#' the start of a fragment).
    QUrl folder_url() const;
    QString title() const { return title_; }
    bool select_dir() const { return select_dir_; }
    QStringList name_filters() const;
    bool dialog_shown() const { return dialog_shown_; }
    QString refusal() const { return refusal_; }
    bool is_open() const { return open_; }

    // The dialog closed with a path (a URL or a local path).
    Q_INVOKABLE void dialog_accepted(const QString& chosen);
    // The dialog closed without a path.
    Q_INVOKABLE void dialog_canceled();
    // The player closed the box that shows a refusal: ask again.
    Q_INVOKABLE void refusal_closed();
    // The dialogs could not be loaded (a missing or broken file): logged
    // as an error, and the chooser ends as if cancelled, so that the
    // window is not held by a modal view that never goes.
    Q_INVOKABLE void dialogs_failed(const QString& error);

signals:
    void state_changed();
    void closed();

private:
    FileChooser(QString path, QString title, SuccessHandler on_success, CancelHandler on_canceled,
                bool select_dir, FileTypes filetypes);
    void show_dialog();
    void close_view();

    QString path_;
    QString title_;
    SuccessHandler on_success_;
    CancelHandler on_canceled_;
    bool select_dir_;
    FileTypes filetypes_;
    bool dialog_shown_ = false;
    bool open_ = true;
    QString refusal_;
};

// The chooser on screen, for the view in the main window.
class FileChooserHub : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zv::view::FileChooser* current READ current NOTIFY current_changed)

public:
    static FileChooserHub* instance();
    static FileChooserHub* create(QQmlEngine*, QJSEngine*);

    FileChooser* current() const { return current_; }
    void set_current(FileChooser* chooser);

signals:
    void current_changed();

private:
    explicit FileChooserHub(QObject* parent = nullptr) : QObject(parent) {}
    QPointer<FileChooser> current_;
};

}  // namespace zv::view
