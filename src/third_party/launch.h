// The launch functions: the player's settings as game parameters, the
// checks of the server's values, the mod paths with the creator DLCs, the
// whole PLAY sequence and whether the game may still be running.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "third_party/arma.h"
#include "utils/data/model.h"
#include "utils/errors.h"

namespace zv::third_party {

// The game cannot be started with what it was given; the text says why and
// is meant for the player. Nothing has been started.
class PrepareParametersException : public zv::Error {
public:
    using zv::Error::Error;
    std::string kind() const override { return "PrepareParametersException"; }
};

// Splits `text` into words the way a POSIX shell does (white space, single
// and double quotes, backslash escapes; quotes removed). Throws
// PrepareParametersException on unbalanced quotes or a trailing backslash.
std::vector<std::string> split_shell_words(std::string_view text);

// The parameters the player's settings ask for, in their fixed order.
// Throws PrepareParametersException when the additional parameters cannot
// be split.
std::vector<std::string> create_game_parameters(const data::Model& settings);

// The mission file when one is chosen, enabled and exists.
std::optional<std::string> get_mission_file_parameter(const data::Model& settings);

// Checks of values from the master server before they reach the game's
// command line; each throws PrepareParametersException with a clear text.
// An address: a host name, an IPv4 or an IPv6 address.
void check_server_address(const std::string& ip);
// A port: a decimal number from 1 to 65535.
void check_server_port(const std::string& port);
// A password: no control characters and no double quotes. The text never
// holds the password itself.
void check_server_password(const std::string& password);
// A directory name (mod folder, creator DLC, compatibility add-on): one
// portable name, no path or parameter separator. `what` names it for the
// player.
void check_directory_name(const std::string& name, std::string_view what);

// One creator-DLC entry of a server.
struct Cdlc {
    std::string name;
    std::string compat_addon_name;
    std::string compat_addon_url;
};

// The entries of a server's "cdlcs" list; entries that are not objects, and
// missing texts, give empty fields (refused later by check_directory_name).
std::vector<Cdlc> cdlcs_from_json(const nlohmann::json& cdlcs);

// The mod paths: each folder inside `mod_dir`, duplicates (ignoring letter
// case) passed once, first one kept. Throws PrepareParametersException for
// a folder name that is not a single directory name.
std::vector<std::string> mod_paths(const std::filesystem::path& mod_dir, const std::vector<std::string>& folders);

// The creator DLCs put before `paths`: for each entry, in order, its own
// directory in the Arma 3 directory, else its compatibility add-on in
// "!workshop", inserted at the front (so they end up in reverse order).
// Entries with neither are returned in `missing`.
struct CdlcResult {
    std::vector<std::string> paths;
    std::vector<Cdlc> missing;
};
CdlcResult add_cdlcs(const std::filesystem::path& arma_dir, const std::vector<Cdlc>& cdlcs,
                     std::vector<std::string> paths);

// The popup text for missing creator DLCs; link and name are only taken
// when safe (http, https or steam: links; no markup brackets).
std::string missing_cdlcs_message(const std::vector<Cdlc>& missing);

// What the PLAY sequence needs from the selected server and mods.
struct PlayRequest {
    // Folder names of the selected mods (base mods and the server's mods).
    std::vector<std::string> mod_folders;
    // The selected server's connection data; absent without a server.
    std::optional<std::string> ip;
    std::optional<std::string> port;
    std::optional<std::string> password;
    // TeamSpeak addresses, the first one to connect to.
    std::vector<std::string> teamspeak_urls;
    // The server's BattlEye choice; absent means on.
    std::optional<bool> battleye;
    std::vector<Cdlc> cdlcs;
};

// The outcome of run_the_game: whether the game was started, and what to
// tell the player. `text` empty: nothing to tell. `text` with an empty
// `title`: an error popup (ErrorPopup, in the popup markup: the missing
// creator DLCs); with a title: a message box with that title.
struct LaunchOutcome {
    bool started = false;
    std::string title;
    std::string text;
    // Notices about companions that could not be started (TeamSpeak, head
    // tracking); the game was still started when it could.
    std::vector<std::string> notices;
};

// The PLAY sequence: parameters, mod paths, creator DLCs, TeamSpeak, head
// tracking, the game. Never throws: every failure becomes the outcome.
// Marks the game as launched (arma_may_be_running) only after a start that
// worked.
LaunchOutcome run_the_game(const data::Model& settings, const PlayRequest& request);

// Whether the last launched game may still run. `newly_launched` starts a
// new watch (call it only after a start that worked). The answer is true
// until a game process has been seen and has gone again; when none appears
// within the grace time after the start, the watch gives up and answers
// false, until a game that shows up late after all is watched again.
bool arma_may_be_running(bool newly_launched = false);

// Whether Bohemia Interactive's own Arma 3 launcher runs (also under
// Proton). False when the processes cannot be listed.
bool arma3_launcher_running();

// How long the watch waits for a game process to appear.
inline constexpr std::chrono::seconds arma_start_grace{180};

// Test seam: the grace time (a zero duration restores the default).
void set_arma_start_grace_for_tests(std::chrono::milliseconds grace);

}  // namespace zv::third_party
