/*
 * Drives INSTALL and the synchronisation after it. A click starts the "prepare_all" task through
 * the controller's mod manager; progress that carries a "special_message" opens the search or
 * reuse dialog, and the player's answers go back to the running task as messages. When the
 * preparation resolves, a "sync" task starts; its progress, resolve and reject update the
 * controller's status line, progress, buttons and popups. The upkeep starts or stops seeding (a
 * sync with `seed` set) by the "seeding_type" setting and whether the game runs, and gives the
 * buttons back. The current task lives on the controller, through set_para; only two flags live
 * here.
 */
#include "gui/install_actions.h"

#include <QVariantMap>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "gui/install_screen.h"
#include "gui/mod_dialogs.h"
#include "gui/mod_list.h"
#include "sync/mod_manager.h"
#include "third_party/launch.h"
#include "utils/data/settings.h"
#include "utils/eta.h"
#include "utils/para/para.h"
#include "view/popups/popup_chain.h"

namespace zv::gui {

using nlohmann::json;
using view::DynamicButtonStates;

namespace {

// Shown by the upkeep when the game is taken as running and the Arma 3 launcher process is found,
// at most once per run because of arma3_launcher_workaround_show_once_.
constexpr const char* kArmaLauncherInstead =
    "\nUh, oh! Something went wrong!\n\nArma 3 was supposed to be run...\n...but Arma itself decided to run the Arma 3 "
    "launcher instead!\n\nIt's an Arma 3 bug. Close the Arma 3 launcher, restart this launcher\nand try again.\n";

// Shown instead of starting INSTALL while mod_link_running() reports a link in progress.
constexpr const char* kLinkRunning =
    "A mod directory is still being linked to the location you chose.\n\n"
    "Wait until it has finished, then try again.";

QString q(const std::string& s) { return QString::fromStdString(s); }

// "1.2 MB" style: one decimal from KB upward.
QString human_bytes(double bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    // Divides by 1024 while the value is at least 1024 and the unit is below TB. For example, 1536
    // ends as 1.5 with unit 1 and reads "1.5 KB", while 800 stays at unit 0 and is printed as a
    // whole number, "800 B". Values past TB stay in TB.
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 B").arg(static_cast<qint64>(bytes))
                     : QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

// Gives -1 when the data is not an object, lacks the key, or holds a non-number there;
// download_figures reads any negative value as "no figure".
double number(const json& data, const char* key) {
    return data.is_object() && data.contains(key) && data[key].is_number() ? data[key].get<double>() : -1;
}

// Starts a task; one that cannot be started becomes a reject through
// `on_reject`.
std::shared_ptr<para::Para> start_or_reject(const char* action, const std::function<std::shared_ptr<para::Para>()>& start,
                                            const std::function<void(const json&)>& on_reject) {
    // Only an exception thrown by `start` is caught here. A task that starts and later rejects
    // goes through its own reject handler. The synthetic reject carries the same "msg" shape as a
    // task's reject, so on_sync_reject handles both alike.
    try {
        return start();
    } catch (const std::exception& e) {
        spdlog::error("InstallScreen: Could not start the task {}: {}", action, e.what());
        on_reject(json{{"msg", fmt::format("Could not start the background task \"{}\".\n\n{}", action, e.what())}});
        return nullptr;
    }
}

}  // namespace

// Worked example: wanted 10 MiB, done 2 MiB, rate 1 MiB/s. Left is 8 MiB, which gives "8.0 MB left
// at 1.0 MB/s". Seconds is ceil(8) = 8, so ", about " plus format_eta(8) is appended.
QString download_figures(const json& data, bool with_eta) {
    const double wanted = number(data, "total_wanted");
    const double done = number(data, "total_wanted_done");
    const double rate = number(data, "download_rate");
    // Empty when nothing is wanted, a figure is missing, or the download is complete (done
    // reaching wanted).
    if (wanted <= 0 || done < 0 || rate < 0 || done >= wanted) {
        return {};
    }
    const double left = wanted - done;
    QString out = QStringLiteral("%1 left at %2/s").arg(human_bytes(left), human_bytes(rate));
    // A rate below 1 byte per second gets no time estimate, which also keeps a zero rate out of
    // the division. The bound below is 604800 seconds, one week.
    if (with_eta && rate >= 1) {
        const double seconds = std::ceil(left / rate);
        // Beyond a few days the figure means nothing.
        if (seconds < 7 * 24 * 3600) {
            out += QStringLiteral(", about %1").arg(q(format_eta(static_cast<std::int64_t>(seconds))));
        }
    }
    return out;
}

// popups_ is a QPointer, so a popup chain destroyed before this object later reads as null and the
// dialogs fall back to their default answers.
InstallActions::InstallActions(InstallScreenController& screen, data::Settings& settings, view::PopupChain* popups,
                               QObject* parent)
    : QObject(parent), screen_(screen), settings_(settings), popups_(popups) {}

// --- INSTALL --------------------------------------------------------------------

void InstallActions::on_install_button_click() {
    // This check comes before any button change, so a refused click leaves the buttons as they
    // were.
    if (mod_link_running()) {
        // The preparation would work on the directory being linked.
        spdlog::info("InstallScreen: A mod directory is being linked; INSTALL waits");
        if (screen_.services_.error_popup) {
            screen_.services_.error_popup(kLinkRunning, nullptr);
        }
        return;
    }
    // Outside the PLAY state the buttons are disabled while the preparation runs. In PLAY they are
    // left as they are.
    if (screen_.get_action_button_state() != DynamicButtonStates::play) {
        screen_.disable_action_buttons();
    }
    // The flag is read at click time and carried into the resolve, so a later change of
    // "automatic_seed" does not alter the sync started after the preparation.
    const bool seed = settings_.get("automatic_seed") == json(true);
    auto task = start_or_reject("prepare_all", [this] { return screen_.mod_manager().prepare_all(); },
                                [this](const json& d) { on_sync_reject(d); });
    // A null task is stored as well, so is_para_running reports false after a failed start.
    screen_.set_para(task);
    if (!task) {
        return;
    }
    task->then([this, seed](const json& d) { on_prepare_resolve(seed, d); },
               [this](const json& d) { on_sync_reject(d); },
               [this](const json& d, double p) { on_prepare_progress(d, p); });
}

void InstallActions::on_prepare_progress(const json& data, double percentage) {
    screen_.status_image()->show();
    // Questions carry no text: the status line keeps what it said.
    if (data.is_object() && data.contains("msg") && data["msg"].is_string()) {
        screen_._set_status_label(q(data["msg"].get<std::string>()));
    }
    // The percentage arrives as a fraction: 0.42 becomes 42 on the progress bar.
    screen_.set_progress(percentage * 100);
    // Only progress carrying "special_message" asks the player something. Its "command" picks the
    // dialog, and an absent "params" falls back to an empty array or object.
    if (!data.is_object() || !data.contains("special_message")) {
        return;
    }
    const json& special = data["special_message"];
    const std::string command = special.value("command", std::string());
    if (command == "missing_mods") {
        open_search_dialog(special.value("params", json::array()));
    } else if (command == "mod_found_action") {
        open_reuse_dialog(special.value("params", json::object()));
    } else {
        spdlog::error("InstallScreen: Unknown question {} of the preparation", command);
    }
}

void InstallActions::open_search_dialog(const json& folders) {
    std::vector<sync::Mod> missing;
    // Only mods whose foldername appears among `folders` are offered. A non-array gives an empty
    // list.
    if (folders.is_array()) {
        // The base mods and the selected server's, as the preparation has them.
        for (const sync::Mod& mod : screen_.mod_manager().get_mod_copies()) {
            // Each entry is compared as JSON, so only string entries equal to the folder name
            // match.
            if (std::find(folders.begin(), folders.end(), json(mod.foldername)) != folders.end()) {
                missing.push_back(mod);
            }
        }
    }
    // The callbacks may outlive this object through the dialog; the QPointer turns a late answer
    // into a no-op.
    QPointer<InstallActions> self(this);
    auto answer = [self](const std::string& action, const std::string& location) {
        if (self) {
            self->on_prepare_search_decision(action, location);
        }
    };
    // Without a window the answer is given at once, so the preparation is not left waiting on a
    // question nobody sees.
    if (!popups_) {
        spdlog::warn("InstallScreen: No window for the search dialog; downloading the missing mods");
        answer("download", {});
        return;
    }
    auto manual_path = [self](const sync::Mod& mod, const std::string& new_path) {
        if (self) {
            self->on_mod_set_path(mod, new_path);
        }
    };
    // A mod unticked here is not downloaded after the preparation either.
    auto select = [self](const sync::Mod& mod) {
        if (!self) {
            return;
        }
        // Unlike the copies handed to the dialog, get_mods() yields the manager's own records, so
        // the tick is kept. Only optional mods with the same folder name are touched.
        for (sync::Mod* record : self->screen_.mod_manager().get_mods()) {
            if (record->optional && record->foldername == mod.foldername) {
                record->selected = mod.selected;
            }
        }
    };
    auto* logic = new ModSearchBoxLogic(std::move(missing),
                                        screen_.mod_manager().get_mod_copies({.include_all_servers = true}),
                                        settings_, answer, manual_path, select);
    // The logic's address serves as dialog_id, so it is unique for as long as the logic lives.
    QObject* popup = popups_->chain_open_new(QStringLiteral("ModSearchBox"),
                                             {{QStringLiteral("logic"), QVariant::fromValue<QObject*>(logic)},
                                              {QStringLiteral("dialog_id"), QVariant(reinterpret_cast<qulonglong>(logic))}});
    // Without a popup the logic has no parent yet, so it is deleted here, and "download" is
    // answered so the preparation goes on.
    if (popup == nullptr) {
        delete logic;
        answer("download", {});
        return;
    }
    // Parented to the popup, the logic is destroyed together with it.
    logic->setParent(popup);
}

void InstallActions::open_reuse_dialog(const json& params) {
    const std::string mod_name = params.value("mod_name", std::string());
    QStringList locations;
    // Non-string entries among the locations are skipped.
    for (const json& location : params.value("locations", json::array())) {
        if (location.is_string()) {
            locations.append(q(location.get<std::string>()));
        }
    }
    QPointer<InstallActions> self(this);
    auto answer = [self](const std::string& name, const std::string& location, const std::string& action) {
        if (self) {
            self->on_mod_found_decision(name, location, action);
        }
    };
    if (!popups_) {
        spdlog::warn("InstallScreen: No window for the reuse dialog; skipping the copy found");
        // "ignore" with no location is the answer that lets the preparation go on without reusing
        // the copy it found.
        answer(mod_name, {}, "ignore");
        return;
    }
    auto* logic = new ModReuseBoxLogic(mod_name, locations, answer);
    QObject* popup = popups_->chain_open_new(QStringLiteral("ModReuseBox"),
                                             {{QStringLiteral("logic"), QVariant::fromValue<QObject*>(logic)},
                                              {QStringLiteral("dialog_id"), QVariant(reinterpret_cast<qulonglong>(logic))}});
    if (popup == nullptr) {
        delete logic;
        answer(mod_name, {}, "ignore");
        return;
    }
    logic->setParent(popup);
}

void InstallActions::on_prepare_search_decision(const std::string& action, const std::string& location) {
    // An answer that arrives after the preparation ended, or while another task runs, is dropped.
    if (!screen_.is_para_running("prepare_all")) {
        return;
    }
    spdlog::info("InstallScreen: User has made a decision about missing mods. Passing it to the subprocess.");
    spdlog::debug("InstallScreen: Action: {}, Location: {}", action, location);
    json params{{"action", action}};
    // A location is sent only with "search"; other actions carry the action alone.
    if (action == "search") {
        params["location"] = location;
    }
    screen_.para()->send_message("mod_search", params);
}

void InstallActions::on_mod_found_decision(const std::string& mod_name, const std::string& location,
                                           const std::string& action) {
    // Dropped like the other answers unless "prepare_all" is still open.
    if (!screen_.is_para_running("prepare_all")) {
        return;
    }
    spdlog::info("InstallScreen: User has made a decision about mod {}. Passing it to the subprocess.", mod_name);
    spdlog::debug("InstallScreen: Mod: {}, Location: {}, Action: {}", mod_name, location, action);
    screen_.para()->send_message("mod_reuse", json{{"mod_name", mod_name}, {"location", location}, {"action", action}});
}

void InstallActions::on_mod_set_path(const sync::Mod& mod, const std::string& new_path) {
    if (!screen_.is_para_running("prepare_all")) {
        return;
    }
    spdlog::info("InstallScreen: Custom mod location has been selected for mod {}", mod.foldername);
    spdlog::debug("InstallScreen: Mod: {}, Location: {}", mod.foldername, new_path);
    // Only the mod name and "discard" are sent to the task; `new_path` is logged but not passed
    // on.
    screen_.para()->send_message("mod_reuse", json{{"mod_name", mod.foldername}, {"action", "discard"}});
}

// The resolve data is ignored. The sync takes the seed flag read when INSTALL was clicked.
void InstallActions::on_prepare_resolve(bool seed, const json&) { start_syncing(seed); }

// --- synchronisation ----------------------------------------------------------------

void InstallActions::start_syncing(bool seed) {
    // For a seeding sync the buttons are left as they are, so PLAY stays usable beside it.
    if (!seed) {
        screen_.disable_action_buttons();
    }
    // Cleared for every new sync, so the upkeep can ask this one to stop once more.
    seeding_stop_requested_ = false;
    auto task = start_or_reject("sync", [this, seed] { return screen_.mod_manager().sync_all(seed); },
                                [this](const json& d) { on_sync_reject(d); });
    screen_.set_para(task);
    if (!task) {
        return;
    }
    task->then([this](const json& d) { on_sync_resolve(d); }, [this](const json& d) { on_sync_reject(d); },
               [this](const json& d, double p) { on_sync_progress(d, p); });
}

void InstallActions::on_sync_progress(const json& data, double percentage) {
    spdlog::debug("InstallScreen: syncing in progress");
    spdlog::debug("{} {}", data.dump(), percentage);
    if (percentage == 1) {
        screen_.status_image()->hide();
    } else {
        screen_.status_image()->show();
    }
    QStringList secondary;
    // Non-string entries are skipped; the remaining names are joined with " / " into the secondary
    // line.
    if (data.is_object() && data.contains("mods") && data["mods"].is_array()) {
        QStringList names;
        for (const json& name : data["mods"]) {
            if (name.is_string()) {
                names.append(q(name.get<std::string>()));
            }
        }
        if (!names.isEmpty()) {
            secondary.append(names.join(QStringLiteral(" / ")));
        }
    }
    const QString main = q(data.is_object() ? data.value("msg", std::string()) : std::string());
    // The status line may already give the time left.
    const QString figures = download_figures(data, !main.contains(QLatin1String("ETA:")));
    // The figures are set apart from the mod names; their "@" stays.
    screen_._set_status_label(main, secondary.isEmpty() ? std::nullopt : std::optional<QStringList>(secondary));
    // The figures are appended after _set_status_label, which clears the box and strips '@', so
    // their text stays untouched. For example, "modA / modB" becomes "modA / modB — 8.0 MB left at
    // 1.0 MB/s".
    if (!figures.isEmpty()) {
        screen_.status_box_ = screen_.status_box_.isEmpty() ? figures : screen_.status_box_ + QStringLiteral(" — ") + figures;
        emit screen_.status_changed();
    }
    screen_.set_progress(percentage == 1 ? 0 : percentage * 100);

    // A message box is shown only with a popup chain; otherwise it is dropped.
    if (data.is_object() && data.contains("message_box") && data["message_box"].is_object() && popups_) {
        const json& box = data["message_box"];
        // Only a literal true counts as a request.
        const bool ask_tsplugin = data.value("tsplugin_request_action", false) == true;
        QPointer<InstallActions> self(this);
        popups_->open_message(q(box.value("text", std::string())), q(box.value("title", std::string())),
                              box.value("markup", false), [self, ask_tsplugin] {
                                  // Checked when the player dismisses the message, not when it
                                  // opened: once the sync has ended, nothing is sent.
                                  if (ask_tsplugin && self && self->screen_.is_para_running("sync")) {
                                      spdlog::info("InstallScreen: User acknowledged TS pluing installation. "
                                                   "Sending continue command.");
                                      self->screen_.para()->send_message("tsplugin_install_as_admin");
                                  }
                                  return false;
                              });
    }
}

void InstallActions::on_sync_resolve(const json& data) {
    // The task is cleared first, so try_enable_play_button and later upkeep calls see no running
    // task.
    screen_.set_para(nullptr);
    spdlog::info("InstallScreen: syncing finished");
    screen_.status_image()->hide();
    screen_._set_status_label(q(data.is_object() ? data.value("msg", std::string()) : std::string()));
    screen_.set_progress(0);
    // Disabling first makes the enabling inside try_enable_play_button do its full work, because
    // enable_action_buttons returns early when the button is already enabled.
    screen_.disable_action_buttons();
    screen_.try_enable_play_button();
}

void InstallActions::on_sync_reject(const json& data) {
    screen_.set_para(nullptr);
    spdlog::info("InstallScreen: syncing failed");
    QString message;
    json details;
    screen_.show_failure(data, &message, &details);
    screen_.status_image()->hide();
    screen_.set_progress(0);
    screen_.disable_action_buttons();
    // syncing_failed keeps the upkeep from starting seeding again until a new check resets it.
    screen_.set_syncing_failed(true);
    spdlog::info("InstallScreen: syncing failed. Enabling the install button to allow installing again.");
    // Disabled first so that the enabling runs fully (server list, preferences, mods list) and
    // INSTALL can be pressed again.
    screen_.enable_action_buttons();
    if (screen_.services_.error_popup) {
        screen_.services_.error_popup(message.toStdString(), details);
    }
}

// --- seeding upkeep --------------------------------------------------------------------

bool InstallActions::arma_running() const {
    // False when the service is not set.
    return screen_.services_.arma_may_be_running && screen_.services_.arma_may_be_running();
}

void InstallActions::seeding_and_action_button_upkeep() {
    // Seeding is managed only while the button shows PLAY.
    if (screen_.get_action_button_state() != DynamicButtonStates::play) {
        return;
    }
    const bool running = arma_running();
    const json policy = settings_.get("seeding_type");
    // A value that is not a string counts as "while_not_playing". "always" seeds even while the
    // game runs, "while_not_playing" seeds only while it does not, and any other string never
    // seeds.
    const std::string type = policy.is_string() ? policy.get<std::string>() : "while_not_playing";
    const bool may_seed = type == "always" || (type == "while_not_playing" && !running);
    if (!may_seed) {
        // The termination is requested once per sync; the later upkeep calls wait for the task's
        // own resolve.
        if (screen_.is_para_running("sync") && !seeding_stop_requested_) {
            spdlog::info("Timer check: stopping seeding.");
            // Asked once; the task's own resolve follows when it has ended.
            seeding_stop_requested_ = true;
            screen_.para()->request_termination();
            spdlog::info("upkeep: Enabling mods list in preferences");
            screen_.enable_updated_settings_mods_list();
        }
    } else if (!screen_.para() && !screen_.syncing_failed() && !mod_link_running() &&
               !screen_.mod_manager().get_mods({.only_selected = true}).empty()) {
        spdlog::info("Timer check: starting seeding.");
        start_syncing(true);
        spdlog::info("upkeep: Disabling mods list in preferences");
        screen_.disable_settings_mods_list();
    }
    // Only seeding may run beside PLAY; any other task keeps the button.
    if (!running) {
        // While the game is not running, buttons come back when no task runs or the task is the
        // sync (seeding). Any other task keeps them disabled.
        if (!screen_.is_para_running() || screen_.is_para_running("sync")) {
            screen_.enable_action_buttons();
        }
        return;
    }
    // Reached only while the game is taken as running.
    if (!arma3_launcher_workaround_show_once_ && third_party::arma3_launcher_running()) {
        arma3_launcher_workaround_show_once_ = true;
        if (screen_.services_.error_popup) {
            screen_.services_.error_popup(kArmaLauncherInstead, nullptr);
        }
    }
}

}  // namespace zv::gui
