// PLAY: refused while Bohemia Interactive's own launcher runs; otherwise
// seeding is stopped unless the player's policy keeps it, and the game is
// started with the selected mods and server, TeamSpeak and head tracking.
// The start runs on a thread of its own (asking TeamSpeak which server it
// is on may take seconds); what it has to tell the player arrives back on
// the user-interface thread and opens through the popup chain. Nothing that
// goes wrong here ends the launcher.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "third_party/launch.h"
#include "utils/data/model.h"

namespace zv::data {
class Settings;
}
namespace zv::sync {
class ModManager;
}
namespace zv::view {
class PopupChain;
}

namespace zv::gui {

class InstallScreenController;

// What the selected server and mods ask of the game start: the selected
// mods (optional ones only when chosen), the server's address, port,
// password and creator DLCs, its TeamSpeak links (else the document's own)
// and its BattlEye choice (else the document's; absent: on). Without a
// server only the mods and the document's TeamSpeak links.
third_party::PlayRequest play_request(sync::ModManager& manager);

// The settings as the game start reads them, copied for a thread of its
// own (secrets left out).
std::unique_ptr<data::Model> settings_snapshot(const data::Settings& settings);

using GameStarter = std::function<third_party::LaunchOutcome(const data::Model&, const third_party::PlayRequest&)>;

class PlayAction : public QObject {
    Q_OBJECT

public:
    // `popups` may be null (no window): what the player would be told is
    // then logged only. `start` defaults to the real launch sequence.
    PlayAction(InstallScreenController& screen, data::Settings& settings, view::PopupChain* popups,
               GameStarter start = {}, QObject* parent = nullptr);
    // Waits for a start still under way.
    ~PlayAction() override;

    void on_play_button_release();

    // True while a start is under way, then whether the game may run: the
    // seeding upkeep treats a start under way as a running game.
    bool game_may_be_running() const;
    bool starting() const { return starting_; }

signals:
    // The start has ended; `started` tells whether the game was started.
    void start_finished(bool started);

private:
    void on_start_finished(const third_party::LaunchOutcome& outcome);
    void tell_error(const std::string& message);

    InstallScreenController& screen_;
    data::Settings& settings_;
    QPointer<view::PopupChain> popups_;
    GameStarter start_;
    std::thread worker_;
    std::atomic<bool> starting_{false};
};

}  // namespace zv::gui
