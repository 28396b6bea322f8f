/*
 * Builds the launcher's controllers and registers them with QML. Before the install screen is
 * built, the constructor fills every service the caller left empty. with_actions routes INSTALL,
 * PLAY, the running-game check, the mods list and seeding upkeep to the action objects.
 * with_services routes popups through the chain and sends background changes and preference
 * toggling to the widgets. These lambdas capture this and test each member for null, because
 * install_screen_ receives them before pref_screen_, actions_ and play_ exist.
 */
#include "gui/launcher_screens.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>

#include "gui/qt_path.h"
#include "third_party/launch.h"
#include "utils/paths.h"
#include "view/popups/popup_chain.h"
#include "view/preloaded_images.h"

namespace zv::gui {

namespace {

// The services the caller left unset that this window provides: popups
// through the chain, backgrounds through the main widget.
InstallScreenServices with_services(InstallScreenServices services, view::PopupChain* popups,
                                    MainWidgetController* main_widget,
                                    std::function<void(bool)> set_preferences_enabled) {
    // Services the caller supplied always win; only empty std::function slots are filled.
    if (!services.set_preferences_enabled) {
        services.set_preferences_enabled = std::move(set_preferences_enabled);
    }
    if (!services.set_background) {
        // The raw pointer refers to main_widget_, which is declared and constructed before
        // install_screen_ and destroyed after it.
        services.set_background = [main_widget](const std::optional<QString>& url) {
            main_widget->set_background(url);
        };
    }
    // Without a chain, the error and message popups stay as the caller set them, possibly empty.
    if (!popups) {
        return services;
    }
    // A QPointer, so a popup requested after the chain is deleted is dropped rather than
    // dereferenced.
    QPointer<view::PopupChain> chain(popups);
    if (!services.error_popup) {
        services.error_popup = [chain](const std::string& message, const nlohmann::json& details) {
            if (chain) {
                // Only string details are shown; any other JSON value becomes an empty details
                // text.
                chain->open_error(
                    QString::fromStdString(message),
                    details.is_string() ? QString::fromStdString(details.get<std::string>()) : QString());
            }
        };
    }
    if (!services.message_popup) {
        services.message_popup = [chain](const std::string& text, const std::string& title, bool markup) {
            if (chain) {
                chain->open_message(QString::fromStdString(text), QString::fromStdString(title), markup);
            }
        };
    }
    return services;
}

// The preloaded pictures, served by the engine of `context` (none without
// one).
std::shared_ptr<view::PreloadedImages> register_pictures(QQmlContext& context) {
    QQmlEngine* engine = context.engine();
    // With no engine, no image provider can be registered, and the main widget gets null and uses
    // plain file URLs.
    if (engine == nullptr) {
        return nullptr;
    }
    auto pictures = std::make_shared<view::PreloadedImages>();
    // The engine's provider and the main widget are given the same shared object, so the provider
    // serves what the widget preloads.
    engine->addImageProvider(QLatin1String(view::PreloadedImages::provider_name),
                             view::PreloadedImages::provider(pictures));
    return pictures;
}

}  // namespace

LauncherScreens::LauncherScreens(QQmlContext& context, data::Settings& settings, Scheduler& scheduler,
                                 view::PopupChain* popups, InstallScreenServices services,
                                 InstallScreenConfig config, QObject* parent)
    : QObject(parent),
      main_widget_(std::make_unique<MainWidgetController>(settings, network_, register_pictures(context))),
      install_screen_(std::make_unique<InstallScreenController>(
          settings, scheduler, network_,
          with_services(with_actions(std::move(services)), popups, main_widget_.get(),
                        [this](bool enabled) {
                            // pref_screen_ is constructed after install_screen_, so a call made
                            // while install_screen_ is being built finds it null and is skipped.
                            if (pref_screen_) {
                                enabled ? pref_screen_->enable_action_widgets() : pref_screen_->disable_action_widgets();
                            }
                        }),
          std::move(config))),
      pref_screen_(std::make_unique<PrefScreenController>(settings, *install_screen_, popups)),
      actions_(std::make_unique<InstallActions>(*install_screen_, settings, popups)),
      play_(std::make_unique<PlayAction>(*install_screen_, settings, popups)) {
    // Lets the layouts import modules from common_resources.
    if (QQmlEngine* engine = context.engine()) {
        engine->addImportPath(qt_path(paths::get_common_resources_path()));
    }
    context.setContextProperty(QStringLiteral("main_widget_controller"), main_widget_.get());
    context.setContextProperty(QStringLiteral("install_screen_controller"), install_screen_.get());
    context.setContextProperty(QStringLiteral("pref_screen_controller"), pref_screen_.get());
    context.setContextProperty(QStringLiteral("main_widget_layout"), main_widget_layout());
    // on_application_stop runs on aboutToQuit, before the event loop ends; the connection drops if
    // install_screen_ is destroyed first.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, install_screen_.get(),
            &InstallScreenController::on_application_stop);
}

LauncherScreens::~LauncherScreens() = default;

InstallScreenServices LauncherScreens::with_actions(InstallScreenServices services) {
    if (!services.install_action) {
        services.install_action = [this] {
            if (actions_) {
                actions_->on_install_button_click();
            }
        };
    }
    if (!services.play_action) {
        services.play_action = [this] {
            if (play_) {
                play_->on_play_button_release();
            }
        };
    }
    if (!services.arma_may_be_running) {
        // A start under way counts as a running game.
        services.arma_may_be_running = [this] {
            // Until play_ is built, this falls back to the third-party process check.
            return play_ ? play_->game_may_be_running() : third_party::arma_may_be_running();
        };
    }
    if (!services.set_settings_mods_list) {
        services.set_settings_mods_list = [this](bool enabled, const nlohmann::json& all, const nlohmann::json& mods) {
            if (pref_screen_) {
                pref_screen_->set_mods_list(enabled, all, mods);
            }
        };
    }
    if (!services.seeding_upkeep) {
        services.seeding_upkeep = [this] {
            if (actions_) {
                actions_->seeding_and_action_button_upkeep();
            }
        };
    }
    return services;
}

QUrl LauncherScreens::main_widget_layout() {
    return QUrl::fromLocalFile(qt_path(paths::get_resources_path({"layouts", "MainWidget.qml"})));
}

}  // namespace zv::gui
