// What the install screen's action button does besides checking: INSTALL
// (the preparation task with its questions to the player, then the
// download), the synchronisation's progress and outcome, and the seeding
// upkeep that starts and stops seeding by the player's policy. Everything
// runs on the user-interface thread and works on the controller's task.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace zv::data {
class Settings;
}
namespace zv::view {
class PopupChain;
}
namespace zv::sync {
struct Mod;
}

namespace zv::gui {

class InstallScreenController;

// The download figures shown under the status line: the rate, the amount
// left and (with `with_eta`) the time left, e.g. "12.5 MB left at 1.2 MB/s,
// about 0:10". Empty when the data carries no figures.
QString download_figures(const nlohmann::json& data, bool with_eta = true);

class InstallActions : public QObject {
    Q_OBJECT

public:
    // `popups` may be null (no window): the questions are then logged and
    // answered with "download" / "ignore" so that INSTALL still ends.
    InstallActions(InstallScreenController& screen, data::Settings& settings, view::PopupChain* popups,
                   QObject* parent = nullptr);

    void on_install_button_click();
    void on_prepare_progress(const nlohmann::json& data, double percentage);
    void on_prepare_resolve(bool seed, const nlohmann::json& data);
    void start_syncing(bool seed = false);
    void on_sync_progress(const nlohmann::json& data, double percentage);
    void on_sync_resolve(const nlohmann::json& data);
    void on_sync_reject(const nlohmann::json& data);

    // Answers of the dialogs; dropped unless "prepare_all" still runs.
    void on_prepare_search_decision(const std::string& action, const std::string& location = {});
    void on_mod_found_decision(const std::string& mod_name, const std::string& location, const std::string& action);
    // The player gave `mod` a directory of its own in the search dialog's
    // mod list, which linked it: the preparation stops counting it missing.
    void on_mod_set_path(const sync::Mod& mod, const std::string& new_path);

    // Every second: seeding by the player's policy, and PLAY given back
    // once the game has ended.
    void seeding_and_action_button_upkeep();

private:
    void open_search_dialog(const nlohmann::json& folders);
    void open_reuse_dialog(const nlohmann::json& params);
    bool arma_running() const;

    InstallScreenController& screen_;
    data::Settings& settings_;
    QPointer<view::PopupChain> popups_;
    // A termination the upkeep has asked of the running seeding: asked once.
    bool seeding_stop_requested_ = false;
    // The warning about the Arma 3 launcher running instead of the game has
    // been shown (once per run).
    bool arma3_launcher_workaround_show_once_ = false;
};

}  // namespace zv::gui
