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

namespace {

// The popup's kind and name, for the log.
std::string describe(const QObject* popup) {
    if (popup == nullptr) {
        return "a popup that no longer exists";
    }
    std::string out = popup->metaObject()->className();
    if (!popup->objectName().isEmpty()) {
        out += " \"" + popup->objectName().toStdString() + "\"";
    }
    return out;
}

// Marks the popups chain_open_new made: the chain disposes of them once
// they are dismissed. Popups declared in a layout belong to the layout.
constexpr const char* kMadeByChain = "zv_made_by_chain";

void discard_if_made_here(QObject* popup) {
    if (popup->property(kMadeByChain).toBool()) {
        popup->deleteLater();
    }
}

// What a popup made by chain_open_new says: its type and properties. Empty
// for popups with a C++ answer to their dismissal, which are never merged.
constexpr const char* kChainKey = "zv_chain_key";

QString popup_key(const QString& type, const QVariantMap& properties) {
    if (properties.contains(QStringLiteral("dismiss_handler"))) {
        return {};
    }
    QString key = type;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        key += QLatin1Char('\n') + it.key() + QLatin1Char('=') + it.value().toString();
    }
    return key;
}

}  // namespace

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
    // A popup whose dismissal cannot be heard would hold the chain for good.
    if (!connect(popup, SIGNAL(closed()), this, SLOT(open_next()))) {
        spdlog::error("Popups: {} cannot be chained: it has no closed() signal", describe(popup));
        return;
    }
    connect(popup, &QObject::destroyed, this, [this, popup] {
        // A waiting popup that goes away leaves the chain; the one on screen
        // going away counts as its dismissal.
        bool was_first = !chain_.isEmpty() && (chain_.first() == nullptr ||
                                                chain_.first().data() == popup);
        chain_.removeIf(
            [popup](const QPointer<QObject>& p) { return p.isNull() || p.data() == popup; });
        if (was_first) {
            open_first();
        }
        emit chain_changed();
    });
    chain_.append(popup);
    emit chain_changed();
}

void PopupChain::try_open() {
    if (chain_.size() == 1) {
        open_first();
        if (chain_.isEmpty()) {
            emit chain_changed();
        }
    }
}

void PopupChain::open_next() {
    if (chain_.isEmpty()) {
        return;
    }
    QObject* dismissed = chain_.takeFirst();
    if (dismissed != nullptr) {
        disconnect(dismissed, nullptr, this, nullptr);
        discard_if_made_here(dismissed);
    }
    open_first();
    emit chain_changed();
}

void PopupChain::open_first() {
    while (!chain_.isEmpty()) {
        QObject* popup = chain_.first();
        if (popup != nullptr && QMetaObject::invokeMethod(popup, "open")) {
            return;
        }
        // A popup that cannot be shown must not keep the ones behind it
        // waiting: it leaves the chain and the next one opens.
        spdlog::error("Popups: Cannot open {}; opening the next popup instead", describe(popup));
        chain_.removeFirst();
        if (popup != nullptr) {
            disconnect(popup, nullptr, this, nullptr);
            discard_if_made_here(popup);
        }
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
    // The same report again (a failure that repeats on every turn of a
    // timer, say) adds nothing while it is still on screen or waiting:
    // the player reads it once instead of dismissing a flood.
    const QString key = popup_key(type, properties);
    for (const auto& waiting : chain_) {
        if (waiting != nullptr && !key.isEmpty() && waiting->property(kChainKey).toString() == key) {
            spdlog::warn("Popups: The same {} is already in the chain; not opening it again", type.toStdString());
            return waiting;
        }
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
    // A file that is missing or does not compile: creating from it would
    // crash inside Qt.
    if (!component.isReady()) {
        spdlog::error("Popups: Cannot create {}: {}", type.toStdString(),
                      component.errorString().trimmed().toStdString());
        return nullptr;
    }
    QObject* popup = component.createWithInitialProperties(initial, context);
    if (popup == nullptr) {
        spdlog::error("Popups: Cannot create {}: {}", type.toStdString(),
                      component.errorString().toStdString());
        return nullptr;
    }
    popup->setParent(parent_item_);
    popup->setProperty(kMadeByChain, true);
    popup->setProperty(kChainKey, key);
    if (!QMetaObject::invokeMethod(popup, "chain_open")) {
        spdlog::error("Popups: Cannot chain-open {}: it has no chain_open()", type.toStdString());
        delete popup;
        return nullptr;
    }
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
