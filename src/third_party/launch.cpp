/*
 * Turns the player's settings and a PlayRequest into a game start, and watches whether the game
 * still runs. run_the_game builds the parameters with create_game_parameters, which uses
 * split_shell_words, checks the server values and directory names from the master server, builds
 * the mod paths and puts the creator DLC paths in front. It then starts the optional companions
 * and finally Arma::run_game, turning the failures it catches into a LaunchOutcome. The checks
 * throw PrepareParametersException, which run_the_game catches in one place. After a start that
 * worked, arma_may_be_running(true) resets a process-wide LaunchWatch, guarded by its mutex, that
 * later calls poll.
 */
#include "third_party/launch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>

#include <spdlog/spdlog.h>

#include "third_party/headtracking.h"
#include "third_party/host_system.h"
#include "third_party/teamspeak.h"
#include "utils/devmode.h"
#include "utils/fs_utils.h"
#include "utils/paths.h"
#include "utils/platform/unicode_helpers.h"

namespace fs = std::filesystem;

namespace zv::third_party {

namespace {

// A missing or non-boolean setting counts as off, so the string "true" enables nothing.
bool flag(const data::Model& settings, std::string_view key) {
    const auto value = settings.get(key);
    return value.is_boolean() && value.get<bool>();
}

// A non-string value gives an empty string, which callers treat as not set.
std::string text(const data::Model& settings, std::string_view key) {
    const auto value = settings.get(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Bytes below 0x20 and DEL count; bytes from 0x80 up, as in UTF-8 sequences, pass because c is
// unsigned.
bool has_control_character(std::string_view value) {
    for (const unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Walks the input once with index i; white space ends a word only outside quotes, and in_word lets
// an empty quoted pair still make a word, so a '' b gives the three words a, an empty word and b.
std::vector<std::string> split_shell_words(std::string_view input) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    std::size_t i = 0;
    const auto unbalanced = [] {
        return PrepareParametersException(
            "The additional parameters of the game could not be read: a quote is not closed.\n"
            "Check them in the preferences (Parameters).");
    };
    while (i < input.size()) {
        const char c = input[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (in_word) {
                words.push_back(std::move(word));
                word.clear();
                in_word = false;
            }
            ++i;
        } else if (c == '\'') {
            // Single quotes take everything up to the next quote literally, backslashes included,
            // so 'a\b' gives a\b.
            const std::size_t end = input.find('\'', i + 1);
            if (end == std::string_view::npos) {
                throw unbalanced();
            }
            word.append(input.substr(i + 1, end - i - 1));
            in_word = true;
            i = end + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            bool closed = false;
            while (i < input.size()) {
                const char d = input[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Inside double quotes a backslash escapes only a quote or another backslash;
                // before any other character it is kept, so "C:\temp" gives C:\temp while "say
                // \"hi\"" gives say "hi".
                if (d == '\\' && i + 1 < input.size() && (input[i + 1] == '"' || input[i + 1] == '\\')) {
                    word.push_back(input[i + 1]);
                    i += 2;
                    continue;
                }
                word.push_back(d);
                ++i;
            }
            if (!closed) {
                throw unbalanced();
            }
        } else if (c == '\\') {
            if (i + 1 >= input.size()) {
                throw PrepareParametersException(
                    "The additional parameters of the game could not be read: they end in a lone backslash.\n"
                    "Check them in the preferences (Parameters).");
            }
            word.push_back(input[i + 1]);
            in_word = true;
            i += 2;
        } else {
            word.push_back(c);
            in_word = true;
            ++i;
        }
    }
    // The last word has to be pushed here, since the loop pushes words only at white space.
    if (in_word) {
        words.push_back(std::move(word));
    }
    return words;
}

// The order is fixed: bitness, allocator, the listed settings, then the split additional words, so
// what the player types comes after the generated parameters.
std::vector<std::string> create_game_parameters(const data::Model& settings) {
    std::vector<std::string> params;
    const std::string exec_mode = text(settings, "arma_execMode");
    // Any other mode, including an empty one, adds no bitness switch.
    if (exec_mode == "64bit") {
        params.emplace_back("-win64");
    } else if (exec_mode == "32bit") {
        params.emplace_back("-win32");
    }
    const std::string allocator = text(settings, "arma_allocator");
    // An empty value or auto in any letter case adds nothing; any other value x gives -malloc=x.
    if (!allocator.empty() && platform::casefold(allocator) != "auto") {
        params.push_back("-malloc=" + allocator);
    }
    // A valued parameter needs both a non-empty text and its enabled flag; arma_exThreads "7" with
    // arma_exThreads_enabled on gives -exThreads=7.
    const auto valued = [&](const char* key, const char* enabled_key, const char* prefix) {
        const std::string value = text(settings, key);
        if (!value.empty() && flag(settings, enabled_key)) {
            params.push_back(prefix + value);
        }
    };
    const auto switched = [&](const char* key, const char* parameter) {
        if (flag(settings, key)) {
            params.emplace_back(parameter);
        }
    };
    valued("arma_name", "arma_name_enabled", "-name=");
    switched("arma_showScriptErrors", "-showScriptErrors");
    switched("arma_noPause", "-noPause");
    switched("arma_noLogs", "-noLogs");
    switched("arma_enableHT", "-enableHT");
    switched("arma_window", "-window");
    switched("arma_checkSignatures", "-checkSignatures");
    switched("arma_filePatching", "-filePatching");
    valued("arma_unit", "arma_unit_enabled", "-unit=");
    valued("arma_exThreads", "arma_exThreads_enabled", "-exThreads=");
    switched("arma_hugePages", "-hugepages");
    const std::string additional = text(settings, "arma_additionalParameters");
    // A split error reaches run_the_game as PrepareParametersException, and its text is shown to
    // the player.
    if (!additional.empty() && flag(settings, "arma_additionalParameters_enabled")) {
        for (auto& word : split_shell_words(additional)) {
            params.push_back(std::move(word));
        }
    }
    return params;
}

// nullopt when the mission is unset, disabled or not a regular file; the last case is only logged,
// and the game still starts without a mission.
std::optional<std::string> get_mission_file_parameter(const data::Model& settings) {
    const std::string mission = text(settings, "arma_mission_file");
    if (mission.empty() || !flag(settings, "arma_mission_file_enabled")) {
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_regular_file(paths::from_utf8(mission), ec)) {
        spdlog::info("Arma: The mission file does not exist: {}", mission);
        return std::nullopt;
    }
    return mission;
}

void check_server_address(const std::string& ip) {
    static const std::regex host_name(
        R"(^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\.?$)");
    static const std::regex ipv6(R"(^[0-9A-Fa-f]{0,4}(:[0-9A-Fa-f]{0,4}){2,7}(%[A-Za-z0-9]+)?$)");
    // 253 characters is the longest host name in text form.
    if (ip.size() <= 253 && (std::regex_match(ip, host_name) || std::regex_match(ip, ipv6))) {
        return;
    }
    // A value with control characters is not echoed, so the message cannot carry line breaks or
    // escapes from the server.
    throw PrepareParametersException("The server's address from the master server is not a valid address:\n" +
                                     std::string(has_control_character(ip) ? "(unprintable)" : ip) +
                                     "\nThe game was not started.");
}

void check_server_port(const std::string& port) {
    // At most five digits keeps std::stoi from overflowing; the range check then refuses 0 and
    // values such as 99999, while 00080 passes as 80.
    static const std::regex digits("^[0-9]{1,5}$");
    if (std::regex_match(port, digits)) {
        const int number = std::stoi(port);
        if (number >= 1 && number <= 65535) {
            return;
        }
    }
    throw PrepareParametersException("The server's port from the master server is not a port number:\n" +
                                     std::string(has_control_character(port) ? "(unprintable)" : port) +
                                     "\nThe game was not started.");
}

void check_server_password(const std::string& password) {
    // Control characters and double quotes are the only refused characters; an empty password
    // passes.
    if (has_control_character(password) || password.find('"') != std::string::npos) {
        throw PrepareParametersException(
            "The server's password from the master server holds characters that cannot be passed to the "
            "game.\nThe game was not started.");
    }
}

void check_directory_name(const std::string& name, std::string_view what) {
    // Both tests must pass, so a name such as a;b or a,b is refused even when is_portable_name
    // accepts it.
    if (fs_utils::is_portable_name(name) && name.find(';') == std::string::npos && name.find(',') == std::string::npos) {
        return;
    }
    throw PrepareParametersException(std::string(what) + " from the master server is not a single directory name:\n" +
                                     (has_control_character(name) ? "(unprintable)" : name) +
                                     "\nThe game was not started.");
}

std::vector<Cdlc> cdlcs_from_json(const nlohmann::json& cdlcs) {
    std::vector<Cdlc> result;
    if (!cdlcs.is_array()) {
        return result;
    }
    // A missing key or a non-string value gives an empty field instead of a json type error.
    const auto field = [](const nlohmann::json& entry, const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A non-object entry still adds an empty Cdlc, so there is one result per input entry and the
    // later name check refuses it.
    for (const auto& entry : cdlcs) {
        if (!entry.is_object()) {
            result.push_back({});
            continue;
        }
        result.push_back({field(entry, "name"), field(entry, "compat_addon_name"), field(entry, "compat_addon_url")});
    }
    return result;
}

std::vector<std::string> mod_paths(const fs::path& mod_dir, const std::vector<std::string>& folders) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        check_directory_name(folder, "A mod's folder name");
        // Duplicates are judged on the case-folded name while the first spelling is kept, so CBA
        // then cba gives one path ending in CBA; each name is checked before the duplicate test,
        // so an invalid duplicate still throws.
        if (!seen.insert(platform::casefold(folder)).second) {
            continue;
        }
        result.push_back(paths::to_utf8(mod_dir / paths::from_utf8(folder)));
    }
    return result;
}

CdlcResult add_cdlcs(const fs::path& arma_dir, const std::vector<Cdlc>& cdlcs, std::vector<std::string> paths_in) {
    // The incoming paths are moved into the result and stay behind the DLC paths.
    CdlcResult result{std::move(paths_in), {}};
    for (const auto& cdlc : cdlcs) {
        check_directory_name(cdlc.name, "A creator DLC's name");
        std::error_code ec;
        const fs::path own = arma_dir / paths::from_utf8(cdlc.name);
        // The DLC's own directory wins over its compatibility add-on; through ec, an unreadable
        // path counts as absent.
        if (fs::is_directory(own, ec)) {
            // Inserting at the front reverses the order: DLCs A then B over the mods [m] give [B,
            // A, m].
            result.paths.insert(result.paths.begin(), paths::to_utf8(own));
            continue;
        }
        // With an empty compatibility name there is no second lookup, and the entry goes straight
        // to missing.
        if (!cdlc.compat_addon_name.empty()) {
            check_directory_name(cdlc.compat_addon_name, "A creator DLC's compatibility add-on name");
            const fs::path compat = arma_dir / "!workshop" / paths::from_utf8(cdlc.compat_addon_name);
            if (fs::is_directory(compat, ec)) {
                result.paths.insert(result.paths.begin(), paths::to_utf8(compat));
                continue;
            }
        }
        result.missing.push_back(cdlc);
    }
    return result;
}

std::string missing_cdlcs_message(const std::vector<Cdlc>& missing) {
    static const std::regex safe_link(R"(^(https?://|steam:)[^\[\]\s]+$)", std::regex::icase);
    std::string message = "You must at least have the compatibility addons subscribed on Steam Workshop:\n";
    for (const auto& cdlc : missing) {
        // Brackets in the name become parentheses, so the name cannot open or close markup tags.
        std::string name = cdlc.compat_addon_name.empty() ? cdlc.name : cdlc.compat_addon_name;
        for (auto& c : name) {
            if (c == '[') {
                c = '(';
            } else if (c == ']') {
                c = ')';
            }
        }
        if (std::regex_match(cdlc.compat_addon_url, safe_link)) {
            message += "\n[u][color=3399ff][ref=" + cdlc.compat_addon_url + "]" + name + "[/ref][/color][/u]";
        } else {
            message += "\n" + name;
        }
    }
    return message;
}

namespace {

// Process-wide state of the game watch, read and changed only under mutex by arma_may_be_running
// and the test seam; terminated starts true, so before any launch the watch answers false.
struct LaunchWatch {
    std::mutex mutex;
    bool ever_seen = false;
    bool terminated = true;
    // No game appeared within the grace time; a late one is still taken up.
    bool gave_up = false;
    std::chrono::steady_clock::time_point launched_at;
    // Starts at arma_start_grace; only set_arma_start_grace_for_tests changes it.
    std::chrono::milliseconds grace = arma_start_grace;
};

// The function-local static gives one instance, built on first use in a thread-safe way.
LaunchWatch& watch() {
    static LaunchWatch w;
    return w;
}

}  // namespace

void set_arma_start_grace_for_tests(std::chrono::milliseconds grace) {
    const std::lock_guard lock(watch().mutex);
    // A zero or negative duration restores the default.
    watch().grace = grace.count() > 0 ? grace : std::chrono::milliseconds(arma_start_grace);
}

// Traced: after a launch with no process seen, the answer is true until the grace passes, then
// false with gave_up set; a seen process sets ever_seen, and its later absence sets terminated,
// after which calls answer false without listing until the next launch; while gave_up is set, each
// call still lists processes, so a late game is picked up.
bool arma_may_be_running(bool newly_launched) {
    auto& w = watch();
    const std::lock_guard lock(w.mutex);
    if (newly_launched) {
        w.ever_seen = false;
        w.terminated = false;
        w.gave_up = false;
        w.launched_at = std::chrono::steady_clock::now();
    }
    // After a normal end (terminated without gave_up) the call returns at once without listing
    // processes.
    if (w.terminated && !w.gave_up) {
        return false;
    }
    bool running = false;
    try {
        running = host::program_running({"arma3.exe", "arma3_x64.exe"});
    } catch (const std::exception& e) {
        spdlog::warn("Arma: Could not list the processes: {}", e.what());
        // Unknown: keep the answer it had.
        running = !w.terminated;
    }
    if (w.terminated) {
        if (!running) {
            return false;
        }
        // Steam took longer than the grace time to start the game.
        spdlog::info("Arma: The game appeared after all; watching it again");
        w.terminated = false;
        w.gave_up = false;
    }
    if (running) {
        w.ever_seen = true;
        return true;
    }
    if (w.ever_seen) {
        w.terminated = true;
        return false;
    }
    // The grace matters only while no process has ever been seen; with the default 180 s, a call
    // 181 s after the launch that finds nothing gives up.
    if (std::chrono::steady_clock::now() - w.launched_at > w.grace) {
        spdlog::info("Arma: No game process appeared after the start; no longer waiting for it");
        w.terminated = true;
        w.gave_up = true;
        return false;
    }
    // Still inside the grace time with no process yet, so the answer stays true.
    return true;
}

// A listing failure is logged and answered with false.
bool arma3_launcher_running() {
    try {
        return host::program_running({"arma3launcher.exe"});
    } catch (const std::exception& e) {
        spdlog::warn("Arma: Could not list the processes: {}", e.what());
        return false;
    }
}

// Preparation returns before any companion or the game starts, so a bad value from the master
// server starts nothing; started stays false on every return except the last one.
LaunchOutcome run_the_game(const data::Model& settings, const PlayRequest& request) {
    LaunchOutcome outcome;
    GameStart start;
    try {
        start.custom_args = create_game_parameters(settings);
        start.mission_file = get_mission_file_parameter(settings);
        // BattlEye is on unless the server says false.
        start.battleye = request.battleye.value_or(true);
        // The server's connection data is taken only when connect_to_server_on_launch is on;
        // otherwise ip, port and password stay empty and are not checked.
        if (flag(settings, "connect_to_server_on_launch")) {
            start.ip = request.ip;
            start.port = request.port;
            start.password = request.password;
        }
        if (start.ip) {
            check_server_address(*start.ip);
        }
        if (start.port) {
            check_server_port(*start.port);
        }
        if (start.password) {
            check_server_password(*start.password);
        }
        const std::string mod_dir = text(settings, "launcher_moddir");
        // An empty mod directory is allowed only when no mods were selected.
        if (mod_dir.empty() && !request.mod_folders.empty()) {
            throw PrepareParametersException("The mods folder is not set. Choose one in the preferences.");
        }
        start.mod_list = mod_paths(paths::from_utf8(mod_dir), request.mod_folders);
        // When the installation lookup throws SoftwareNotInstalled, the DLC step is skipped with a
        // warning and the mods start without DLC paths.
        if (flag(settings, "arma_use_cdlcs") && !request.cdlcs.empty()) {
            std::optional<fs::path> arma_dir;
            try {
                arma_dir = Arma::get_installation_path();
            } catch (const SoftwareNotInstalled& e) {
                spdlog::warn("Arma: Cannot check the creator DLCs: {}", e.what());
            }
            if (arma_dir) {
                auto cdlc = add_cdlcs(*arma_dir, request.cdlcs, std::move(start.mod_list));
                // Missing DLCs stop the start with text and no title, the error popup case of
                // LaunchOutcome.
                if (!cdlc.missing.empty()) {
                    outcome.text = missing_cdlcs_message(cdlc.missing);
                    return outcome;
                }
                start.mod_list = std::move(cdlc.paths);
            }
        }
    } catch (const PrepareParametersException& e) {
        spdlog::warn("Arma: Not starting the game: {}", e.what());
        outcome.title = "Cannot start Arma 3!";
        outcome.text = e.what();
        return outcome;
    }

    // The devmode value ts_run_on_start blocks the teamspeak start only when it is the boolean
    // false; a missing or non-boolean value leaves it on.
    const auto run_on_start = devmode().get("ts_run_on_start", true);
    if (flag(settings, "launch_connect_teamspeak") && !(run_on_start.is_boolean() && !run_on_start.get<bool>()) &&
        !request.teamspeak_urls.empty()) {
        // A failure here becomes a notice, and the game is still started.
        try {
            auto ts = teamspeak::run_and_connect(request.teamspeak_urls);
            if (!ts.notice.empty()) {
                outcome.notices.push_back(ts.notice);
            }
        } catch (const std::exception& e) {
            spdlog::error("TS: Could not start or connect Teamspeak: {}", e.what());
            outcome.notices.push_back(std::string("Teamspeak could not be started:\n") + e.what());
        }
    }

    if (flag(settings, "arma_trackProgram_enabled")) {
        // Unlike the teamspeak step, an exception here is only logged and adds no notice.
        try {
            if (auto notice = headtracking::run_tracking_program(text(settings, "arma_trackProgram")); !notice.empty()) {
                outcome.notices.push_back(std::move(notice));
            }
        } catch (const std::exception& e) {
            spdlog::error("Third party: Head tracking failed: {}", e.what());
        }
    }

    // The bitness flags come from the final argument list, so a -win32 or -win64 typed in the
    // additional parameters sets them too.
    const auto has = [&](const char* p) {
        return std::find(start.custom_args.begin(), start.custom_args.end(), p) != start.custom_args.end();
    };
    start.force_32bit = has("-win32");
    start.force_64bit = has("-win64");
    spdlog::info("Third party: Running the game");
    try {
        const auto handle = Arma::run_game(start);
        // A null handle without an exception returns with started false and no text.
        if (!handle) {
            // The player refused the elevation prompt; run() has told them.
            return outcome;
        }
    } catch (const ArmaNotInstalled&) {
        outcome.title = "Arma not installed!";
        outcome.text = "Arma 3 does not seem to be installed.";
        return outcome;
    } catch (const SteamNotInstalled&) {
        outcome.title = "Steam not installed!";
        outcome.text = "Steam does not seem to be installed.";
        return outcome;
    } catch (const std::system_error& e) {
        outcome.title = "Error while launching Arma 3!";
        outcome.text = "Error while launching Arma 3:\n" + e.code().message() + ".";
        return outcome;
    } catch (const std::exception& e) {
        spdlog::error("Arma: Error while launching arma: {}", e.what());
        outcome.title = "Error while launching Arma 3!";
        outcome.text = std::string("Error while launching Arma 3:\n") + e.what() + ".";
        return outcome;
    }
    outcome.started = true;
    // The watch starts only here, so a failed start never marks the game as running.
    arma_may_be_running(true);
    return outcome;
}

}  // namespace zv::third_party
