// The popup chain: every chained popup of the launcher window opens through
// it, one at a time, in the order they were chained. The application object
// owns the one chain; QML popups reach it as `app.popup_chain`.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QQuickItem;

namespace zv::view {

class PopupChain : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The popup chain belongs to the application object")
    Q_PROPERTY(int length READ length NOTIFY chain_changed)
    Q_PROPERTY(QObject* current READ current NOTIFY chain_changed)

public:
    explicit PopupChain(QObject* parent = nullptr);

    // Listens to the popup's dismissal (its closed() signal, then open_next)
    // and puts it at the end of the chain. A popup destroyed while waiting
    // leaves the chain; an object without closed() is refused (logged).
    Q_INVOKABLE void append(QObject* popup);
    // Opens the only popup of the chain; with more than one, one is already
    // on screen and nothing happens.
    Q_INVOKABLE void try_open();
    // Removes the first popup (the one just dismissed) and opens the new
    // first one, if any. An empty chain is no error.
    Q_INVOKABLE void open_next();

    int length() const { return static_cast<int>(chain_.size()); }
    // The popup on screen (the first of the chain), or null.
    QObject* current() const { return chain_.isEmpty() ? nullptr : chain_.first().data(); }
    QList<QObject*> chain() const;

    // Where popups made from C++ live: the engine that creates them and the
    // item they are shown over (the window's content item).
    void set_host(QQmlEngine* engine, QQuickItem* parent_item);

    // Creates a popup of the QML type `type` ("ErrorPopup", "MessageBox")
    // from the popups directory with the given properties, and chain-opens it.
    // Returns the popup, or null with a logged error when it cannot be
    // created or chain-opened. The popup lives until it is dismissed (then
    // the chain deletes it) or until the chain's parent item goes. A popup
    // of the same type and properties already in the chain is not made
    // again: that one is returned (logged).
    QObject* chain_open_new(const QString& type, const QVariantMap& properties);

    // An ErrorPopup with `message` (the generic error text when empty) and
    // `details` (none when empty).
    QObject* open_error(const QString& message, const QString& details = {});

    // A message popup; `on_dismiss`, when given, is asked on every dismissal
    // and keeps the popup open by answering true.
    QObject* open_message(const QString& text, const QString& title = {}, bool markup = false,
                          std::function<bool()> on_dismiss = {}, bool hide_button = false,
                          bool auto_dismiss = true);

signals:
    void chain_changed();

private:
    // Opens the first popup; one that cannot be opened is logged and
    // dropped, and the next one is tried.
    void open_first();

    QList<QPointer<QObject>> chain_;
    QPointer<QQmlEngine> engine_;
    QPointer<QQuickItem> parent_item_;
};

// A C++ answer to a message popup's dismissal, callable from QML.
class DismissHandler : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the popup chain")

public:
    explicit DismissHandler(std::function<bool()> handler, QObject* parent = nullptr)
        : QObject(parent), handler_(std::move(handler)) {}
    // True keeps the popup open.
    Q_INVOKABLE bool keep_open() const { return handler_ && handler_(); }

private:
    std::function<bool()> handler_;
};

}  // namespace zv::view
