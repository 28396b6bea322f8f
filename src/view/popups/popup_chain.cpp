#include "view/popups/popup_chain.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

#include <spdlog/spdlog.h>

#include "utils/paths.h"

namespace zv::view {

PopupChain::PopupChain(QObject* parent) : QObject(parent) {}

QList<QObject*> PopupChain::chain() const {
    QList<QObject*> out;
    for (const auto& p : chain_) {
        out.append(p.data());
    }
    return out;
}

void PopupChain::append(QObject* popup) {
    if (popup == nullptr) {
        return;
    }
    connect(popup, SIGNAL(closed()), this, SLOT(open_next()));
    connect(popup, &QObject::destroyed, this, [this, popup] {
        // A waiting popup that goes away leaves the chain; the one on screen
        // going away counts as its dismissal.
        bool was_first = !chain_.isEmpty() && (chain_.first() == nullptr ||
                                                chain_.first().data() == popup);
        chain_.removeIf(
            [popup](const QPointer<QObject>& p) { return p.isNull() || p.data() == popup; });
        if (was_first && !chain_.isEmpty()) {
            open_popup(chain_.first());
        }
        emit chain_changed();
    });
    chain_.append(popup);
    emit chain_changed();
}

void PopupChain::try_open() {
    if (chain_.size() == 1) {
        open_popup(chain_.first());
    }
}

void PopupChain::open_next() {
    if (chain_.isEmpty()) {
        return;
    }
    QObject* dismissed = chain_.takeFirst();
    if (dismissed != nullptr) {
        disconnect(dismissed, nullptr, this, nullptr);
    }
    if (!chain_.isEmpty()) {
        open_popup(chain_.first());
    }
    emit chain_changed();
}

void PopupChain::open_popup(QObject* popup) {
    if (popup != nullptr) {
        QMetaObject::invokeMethod(popup, "open");
    }
}

void PopupChain::set_host(QQmlEngine* engine, QQuickItem* parent_item) {
    engine_ = engine;
    parent_item_ = parent_item;
}

QObject* PopupChain::chain_open_new(const QString& type, const QVariantMap& properties) {
    if (engine_ == nullptr || parent_item_ == nullptr) {
        spdlog::error("Popups: No window to show a {} in", type.toStdString());
        return nullptr;
    }
    auto file = paths::get_common_resources_path({"popups", type.toStdString() + ".qml"});
    QQmlComponent component(engine_, QUrl::fromLocalFile(QString::fromStdString(file.string())));
    // Initial properties take the place of the component's own bindings
    // (the chain from `app`, the default texts).
    QVariantMap initial = properties;
    initial.insert(QStringLiteral("parent"), QVariant::fromValue(parent_item_.data()));
    initial.insert(QStringLiteral("chain"), QVariant::fromValue(static_cast<QObject*>(this)));
    QQmlContext* context =
        qmlContext(parent_item_) != nullptr ? qmlContext(parent_item_) : engine_->rootContext();
    QObject* popup = component.createWithInitialProperties(initial, context);
    if (popup == nullptr) {
        spdlog::error("Popups: Cannot create {}: {}", type.toStdString(),
                      component.errorString().toStdString());
        return nullptr;
    }
    popup->setParent(parent_item_);
    QMetaObject::invokeMethod(popup, "chain_open");
    return popup;
}

QObject* PopupChain::open_error(const QString& message, const QString& details) {
    QVariantMap props;
    if (!message.isEmpty()) {
        props.insert(QStringLiteral("message"), message);
    }
    if (!details.isEmpty()) {
        props.insert(QStringLiteral("details"), details);
    }
    return chain_open_new(QStringLiteral("ErrorPopup"), props);
}

QObject* PopupChain::open_message(const QString& text, const QString& title, bool markup,
                                  std::function<bool()> on_dismiss, bool hide_button,
                                  bool auto_dismiss) {
    QVariantMap props{{QStringLiteral("text"), text},
                      {QStringLiteral("markup"), markup},
                      {QStringLiteral("hide_button"), hide_button},
                      {QStringLiteral("auto_dismiss"), auto_dismiss}};
    if (!title.isEmpty()) {
        props.insert(QStringLiteral("title"), title);
    }
    DismissHandler* handler = nullptr;
    if (on_dismiss) {
        handler = new DismissHandler(std::move(on_dismiss), this);
        props.insert(QStringLiteral("dismiss_handler"),
                     QVariant::fromValue(static_cast<QObject*>(handler)));
    }
    QObject* popup = chain_open_new(QStringLiteral("MessageBox"), props);
    if (handler != nullptr) {
        // The handler lives as long as its popup.
        if (popup != nullptr) {
            handler->setParent(popup);
        } else {
            delete handler;
        }
    }
    return popup;
}

}  // namespace zv::view
