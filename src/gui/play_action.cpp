/*
 * Builds a game-start request from the mod manager's selected mods and server, copies the settings
 * without secret fields, and runs the game starter on one worker thread so the user-interface
 * thread never waits. The atomic starting_ flag is set before the worker begins and cleared by the
 * worker, so a second press is ignored and game_may_be_running counts a start under way. The
 * worker's outcome is queued back to the application object's thread and reaches on_start_finished
 * only if the PlayAction still exists. That method turns it into popups and the start_finished
 * signal. The destructor joins the worker.
 */
#include "gui/play_action.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <spdlog/spdlog.h>

#include "gui/install_screen.h"
#include "sync/mod_manager.h"
#include "utils/data/settings.h"
#include "utils/para/para.h"
#include "view/popups/popup_chain.h"

namespace zv::gui {

using nlohmann::json;

namespace {

constexpr const char* kCloseArma3Launcher = "Close Bohemia Interactive Arma 3 Launcher first!";

// TeamSpeak links as the document gives them: null, one text or a list.
std::vector<std::string> links(const json& value) {
    // A string gives one link and an array keeps only its string items, so ["a", 3, "b"] gives
    // {"a", "b"}; null or any other type gives an empty list.
    std::vector<std::string> out;
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& link : value) {
            if (link.is_string()) {
                out.push_back(link.get<std::string>());
            }
        }
    }
    return out;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Starts from the document-wide TeamSpeak links and BattlEye choice, then lets the selected server
// replace each one only where it has its own value.
third_party::PlayRequest play_request(sync::ModManager& manager) {
    third_party::PlayRequest request;
    for (const sync::Mod* mod : manager.get_mods({.only_selected = true})) {
        request.mod_folders.push_back(mod->foldername);
    }
    request.teamspeak_urls = links(manager.teamspeak());
    request.battleye = manager.battleye();
    const sync::Server* server = manager.get_selected_server();
    spdlog::info("run_the_game: Running Arma 3 and connecting to server: {}",
                 server != nullptr ? server->to_string() : std::string("None"));
    if (server == nullptr) {
        // No server: BattlEye on and no creator DLCs.
        request.battleye.reset();
        return request;
    }
    // A server whose links come out empty (null, an empty array or no string items) keeps the
    // document's links.
    if (auto own = links(server->teamspeak); !own.empty()) {
        request.teamspeak_urls = std::move(own);
    }
    // Only a server BattlEye value that tests true replaces the document's choice.
    if (server->battleye) {
        request.battleye = server->battleye;
    }
    request.ip = server->ip;
    request.port = server->port;
    request.password = server->password;
    request.cdlcs = third_party::cdlcs_from_json(server->cdlcs);
    return request;
}

// The Model is built with every settings field, but only non-secret ones are filled from the
// settings; secret fields keep whatever the new Model starts with.
std::unique_ptr<data::Model> settings_snapshot(const data::Settings& settings) {
    auto copy = std::make_unique<data::Model>(data::settings_fields());
    for (const auto& field : data::settings_fields()) {
        if (!field.secret) {
            copy->data()[field.name] = settings.get(field.name);
        }
    }
    return copy;
}

PlayAction::PlayAction(InstallScreenController& screen, data::Settings& settings, view::PopupChain* popups,
                       GameStarter start, QObject* parent)
    : QObject(parent),
      screen_(screen),
      settings_(settings),
      popups_(popups),
      start_(start ? std::move(start) : GameStarter(third_party::run_the_game)) {}

// The worker captures this and uses start_ and starting_, so it must end before those members are
// destroyed.
PlayAction::~PlayAction() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

// starting_ is checked first, so the time between the press and the game process appearing already
// counts as running.
bool PlayAction::game_may_be_running() const { return starting_ || third_party::arma_may_be_running(); }

void PlayAction::tell_error(const std::string& message) {
    spdlog::warn("InstallScreen: {}", message);
    if (popups_) {
        popups_->open_error(q(message));
    }
}

void PlayAction::on_play_button_release() {
    spdlog::info("InstallScreen: User hit play");
    // Set from the press until the worker clears it, so repeated presses during a start do
    // nothing.
    if (starting_) {
        spdlog::info("InstallScreen: The game is being started already");
        return;
    }
    if (third_party::arma3_launcher_running()) {
        tell_error(kCloseArma3Launcher);
        return;
    }
    try {
        // Seeding stops unless seeding_type is exactly the string "always"; a missing or
        // non-string value counts as not "always".
        const json policy = settings_.get("seeding_type");
        if (!(policy.is_string() && policy.get<std::string>() == "always") && screen_.is_para_running("sync")) {
            // Its handlers stay: the sync's own resolve follows when it ends.
            spdlog::info("InstallScreen: Stopping seeding before the game starts");
            screen_.para()->request_termination();
        }
        // The request and the snapshot are built before the buttons are disabled, so a throw here
        // leaves the buttons as they were.
        third_party::PlayRequest request = play_request(screen_.mod_manager());
        std::unique_ptr<data::Model> snapshot = settings_snapshot(settings_);
        screen_.disable_action_buttons();
        // A previous worker may have cleared starting_ but not yet returned; assigning to a
        // joinable std::thread would call std::terminate.
        if (worker_.joinable()) {
            worker_.join();
        }
        // Set before the thread exists, so game_may_be_running and a second press see the start at
        // once.
        starting_ = true;
        // Read on this thread only, when the outcome is delivered.
        QPointer<PlayAction> self(this);
        // The snapshot and the request move into the lambda, so the worker owns its own copies and
        // no longer reads settings_ or the mod manager.
        worker_ = std::thread([this, self, snapshot = std::move(snapshot), request = std::move(request)] {
            third_party::LaunchOutcome outcome;
            try {
                outcome = start_(*snapshot, request);
            } catch (const std::exception& e) {
                spdlog::error("Third party: The game could not be started: {}", e.what());
                outcome.title = "Error while launching Arma 3!";
                outcome.text = std::string("Error while launching Arma 3:\n") + e.what() + ".";
            }
            // Cleared before the outcome is queued, so when on_start_finished runs,
            // game_may_be_running depends only on the game itself.
            starting_ = false;
            // Queued on the application object, so the lambda runs on that object's thread; self
            // goes null if the PlayAction was destroyed before delivery.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, outcome = std::move(outcome)] {
                    if (self) {
                        self->on_start_finished(outcome);
                    }
                },
                Qt::QueuedConnection);
        });
    } catch (const std::exception& e) {
        // Whatever it was, the launcher stays.
        spdlog::error("InstallScreen: PLAY failed: {}", e.what());
        // Also undoes starting_ when the throw came after it was set, such as a thread that could
        // not be created.
        starting_ = false;
        tell_error(std::string("The game could not be started:\n") + e.what());
    }
}

void PlayAction::on_start_finished(const third_party::LaunchOutcome& outcome) {
    // An empty text means nothing to report. A text without a title goes through tell_error, which
    // is logged and shown as an error. A titled text opens a message popup only when a popup chain
    // exists, and is otherwise not logged.
    if (!outcome.text.empty()) {
        if (outcome.title.empty()) {
            // The missing creator DLCs, in popup markup made safe by the
            // launch sequence.
            tell_error(outcome.text);
        } else if (popups_) {
            popups_->open_message(q(outcome.text), q(outcome.title));
        }
    }
    // Each notice is logged and then opened as its own popup titled "Warning".
    for (const auto& notice : outcome.notices) {
        spdlog::info("InstallScreen: {}", notice);
        if (popups_) {
            popups_->open_message(q(notice), QStringLiteral("Warning"));
        }
    }
    // Emitted after every start, including failed ones, once the popups have been queued.
    emit start_finished(outcome.started);
}

}  // namespace zv::gui
