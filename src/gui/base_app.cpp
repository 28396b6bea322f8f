/*
 * BaseApp holds a QML engine, either the one passed in or one taken from EnginePreload, and
 * registers itself both as the object instance() returns and as the opener of popup links. build()
 * publishes the object to QML as "app", lets prepare_context add more, loads window_source() and
 * hooks the first frame; run() does that and then enters the event loop. Sounds are set up lazily,
 * at the latest just after the first frame.
 */
#include "base_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

#include <spdlog/spdlog.h>

#include "gui/engine_preload.h"
#include "gui/qt_path.h"
#include "utils/paths.h"
#include "utils/platform/link_policy.h"
#include "view/popups/popups.h"

namespace zv::gui {

namespace {
// The most recently constructed BaseApp; the destructor clears it only while it still points to
// that object.
BaseApp* current = nullptr;
}  // namespace

BaseApp::BaseApp(QString title, data::Settings& settings, QObject* parent,
                 std::unique_ptr<QQmlApplicationEngine> engine)
    : QObject(parent),
      title_(std::move(title)),
      settings_(settings),
      popup_chain_(new view::PopupChain(this)),
      engine_(engine ? std::move(engine) : EnginePreload().take()) {
    current = this;
    // Links pressed in popups are judged and opened like every other link
    // of the window.
    view::set_link_opener([this](const QString& link) { open_hyperlink(link); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &BaseApp::stopping);
}

BaseApp::~BaseApp() {
    if (current == this) {
        current = nullptr;
        view::set_link_opener({});
    }
}

BaseApp* BaseApp::instance() { return current; }

QObject* BaseApp::popup_chain() const { return popup_chain_; }

void BaseApp::init_sound() {
    if (sounds_) {
        return;
    }
    // sounds_ is set before the loads because load_sound reaches init_sound again through
    // sounds(), and the check above ends that re-entry.
    sounds_ = std::make_unique<SoundPlayer>();
    // hover plays at volume 0.5, click at the player's default.
    load_sound(QStringLiteral("hover"), resource_path(QStringLiteral("sounds/hover.wav")), 0.5);
    load_sound(QStringLiteral("click"), resource_path(QStringLiteral("sounds/click.wav")));
}

SoundPlayer& BaseApp::sounds() {
    init_sound();
    return *sounds_;
}

void BaseApp::set_main_widget(QObject* widget) {
    if (main_widget_ != widget) {
        main_widget_ = widget;
        emit main_widget_changed();
    }
}

QString BaseApp::resource_path(const QString& relative) const {
    return qt_path(paths::get_resources_path({paths::from_utf8(relative.toStdString())}));
}

QUrl BaseApp::resource_url(const QString& relative) const {
    return QUrl::fromLocalFile(resource_path(relative));
}

bool BaseApp::load_sound(const QString& name, const QString& path, std::optional<double> volume) {
    return sounds().load_sound(name.toStdString(), paths::from_utf8(path.toStdString()), volume);
}

void BaseApp::play_sound(const QString& name) { sounds().play_sound(name.toStdString()); }

platform::LinkRoots BaseApp::link_roots() const {
    platform::LinkRoots roots;
    // The roots are built on every call, so links are judged against the current settings; the
    // logs directory goes into the files list.
    roots.directories.push_back(paths::get_launcher_directory());
    roots.files.push_back(paths::get_launcher_directory({"logs"}));
    for (const char* key : {"launcher_moddir", "launcher_basedir"}) {
        // A setting that cannot be read is logged and skipped, so one bad setting leaves the other
        // roots usable.
        try {
            const auto value = settings_.get(key);
            if (value.is_string() && !value.get<std::string>().empty()) {
                roots.directories.push_back(paths::from_utf8(value.get<std::string>()));
            }
        } catch (const std::exception& e) {
            spdlog::warn("BaseApp: {} is not usable for links: {}", key, e.what());
        }
    }
    return roots;
}

void BaseApp::open_hyperlink(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    platform::open_checked_link(path.toStdString(), link_roots());
}

// Does nothing by default. build calls it after "app" is set and before the window loads, so
// whatever a subclass adds is present when QML first evaluates.
void BaseApp::prepare_context(QQmlContext& /*context*/) {}

bool BaseApp::build() {
    engine_->rootContext()->setContextProperty(QStringLiteral("app"), this);
    prepare_context(*engine_->rootContext());
    engine_->load(window_source());
    // A failed load leaves no root objects.
    if (engine_->rootObjects().isEmpty()) {
        spdlog::error("BaseApp: the window could not be created from {}",
                      window_source().toString().toStdString());
        return false;
    }
    // Null when the root object is not a QQuickWindow, which makes build fail and run return 1.
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
    if (window_ != nullptr) {
        // Popups made from C++ are shown over the window's content.
        popup_chain_->set_host(engine_.get(), window_->contentItem());
        // Qt::SingleShotConnection runs this handler for the first swapped frame only.
        connect(
            window_, &QQuickWindow::frameSwapped, this,
            [this] {
                spdlog::debug("BaseApp: first frame of \"{}\" ({}x{})", window_->title().toStdString(),
                              window_->width(), window_->height());
                emit first_frame();
                // Deferred so the sound files are read after the first frame is on screen, not
                // before.
                QTimer::singleShot(0, this, &BaseApp::init_sound);
            },
            Qt::SingleShotConnection);
    }
    return window_ != nullptr;
}

int BaseApp::run() {
    if (!build()) {
        return 1;
    }
    return QGuiApplication::exec();
}

}  // namespace zv::gui
