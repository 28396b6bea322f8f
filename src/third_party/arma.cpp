/*
 * Finds the Arma 3 installation directory and builds and starts the game's command line. The
 * lookup tries, in order, a devmode override, the launcher's own directory, the registry, and the
 * Steam libraries. The result is cached process-wide behind a mutex. find_installation_path adds a
 * retry delay after a failed search. Launching goes game_command, then masked_command_line for the
 * log, then platform::run. The command either starts the executable directly or asks Steam to
 * launch the app.
 */
#include "third_party/arma.h"

#include <mutex>
#include <system_error>

#include <spdlog/spdlog.h>

#include "third_party/host_system.h"
#include "third_party/steam.h"
#include "utils/devmode.h"
#include "utils/paths.h"
#include "utils/platform/process_launcher.h"
#include "utils/platform/registry.h"
#include "utils/platform/unicode_helpers.h"

namespace fs = std::filesystem;

namespace zv::third_party {

namespace {

// The mutex guards only the cached path. find_installation_path keeps its own separate lock and
// failure time.
std::mutex g_cache_mutex;
std::optional<fs::path> g_installation_path_cached;

// Stores and returns the result under the lock. When two first calls search concurrently, each
// stores what it found and the later write stays.
fs::path cache(const fs::path& found) {
    const std::lock_guard lock(g_cache_mutex);
    g_installation_path_cached = found;
    return found;
}

// A registry failure and a value that is not text both give nullopt, so the search falls through
// to the Steam libraries.
std::optional<fs::path> registry_installation_path() {
    try {
        const auto value = platform::Registry::ReadValueUserAndMachine("software\\bohemia interactive\\arma 3",
                                                                       "main", true);
        if (const auto text = platform::registry_text(value)) {
            return paths::from_utf8(*text);
        }
    } catch (const platform::RegistryError&) {
    }
    return std::nullopt;
}

fs::path lookup_installation_path() {
    // The devmode path is returned as is, without checking for Arma3.exe.
    if (devmode().has_value("arma_path")) {
        return paths::from_utf8(devmode().get("arma_path").get<std::string>());
    }

    const fs::path own = paths::get_external_executable_dir();
    if (holds_arma3_exe(own)) {
        spdlog::info("Arma: Arma3.exe found in launcher directory: {}", paths::to_utf8(own));
        return own;
    }
    spdlog::info("Arma: Could not find Arma3.exe in launcher directory");

    if (const auto from_registry = registry_installation_path()) {
        if (holds_arma3_exe(*from_registry)) {
            spdlog::info("Arma: Arma3.exe found through registry: {}", paths::to_utf8(*from_registry));
            return *from_registry;
        }
        spdlog::info("Arma: Could not find Arma3.exe at the location pointed by the registry: {}",
                     paths::to_utf8(*from_registry));
    } else {
        spdlog::info("Arma: Could not find registry entry for installation path");
    }

    // When Steam is missing the list stays empty, and the loop falls through to ArmaNotInstalled.
    std::vector<fs::path> libraries;
    try {
        libraries = steam::find_steam_libraries();
    } catch (const SteamNotInstalled&) {
        spdlog::info("Arma: Steam is not installed: no Steam libraries to search");
    }
    for (const auto& library : libraries) {
        const fs::path candidate = library / "steamapps" / "common" / "Arma 3";
        if (holds_arma3_exe(candidate)) {
            spdlog::info("Arma: Arma3.exe found in Steam libraries: {}", paths::to_utf8(candidate));
            return candidate;
        }
    }
    throw ArmaNotInstalled();
}

// rfind starting at position 0 can match only at the very start. For example, "-password=x"
// matches "-password=", but "a-password=x" does not.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The file name is compared after case-folding, so "ARMA3.EXE" also counts, and it must be a
// regular file. An unreadable or missing directory ends the loop through ec and gives false.
bool holds_arma3_exe(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (platform::casefold(paths::to_utf8(it->path().filename())) == "arma3.exe" && it->is_regular_file(ec)) {
            return true;
        }
    }
    return false;
}

fs::path Arma::get_installation_path() {
    {
        const std::lock_guard lock(g_cache_mutex);
        if (g_installation_path_cached) {
            return *g_installation_path_cached;
        }
    }
    // The search runs without the lock held, so a slow search does not block readers of an already
    // cached path.
    return cache(lookup_installation_path());
}

// After a failure, calls within retry_after return nullopt without searching. With 60 s, a failure
// at t=0 makes a call at t=30 return nullopt, and a call at t=60 searches again. The lock is held
// for the whole search, so concurrent callers wait for its outcome. Resetting failed_at first
// means a success clears it.
std::optional<fs::path> Arma::find_installation_path(std::chrono::seconds retry_after) {
    static std::mutex mutex;
    static std::optional<std::chrono::steady_clock::time_point> failed_at;
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (failed_at && now - *failed_at < retry_after) {
        return std::nullopt;
    }
    try {
        failed_at.reset();
        return get_installation_path();
    } catch (const SoftwareNotInstalled&) {
        failed_at = now;
        return std::nullopt;
    }
}

// Clears only the cached path; the failure time of find_installation_path stays.
void Arma::forget_installation_path_for_tests() {
    const std::lock_guard lock(g_cache_mutex);
    g_installation_path_cached.reset();
}

// force_64bit wins when both flags are set. Otherwise a machine name ending in "64", such as
// "x86_64", picks the 64-bit executable.
std::string Arma::get_executable(bool force_32bit, bool force_64bit) {
    if (force_64bit) {
        return "arma3_x64.exe";
    }
    if (force_32bit) {
        return "arma3.exe";
    }
    const std::string machine = machine_architecture();
    const bool is_64 = machine.size() >= 2 && machine.compare(machine.size() - 2, 2, "64") == 0;
    return is_64 ? "arma3_x64.exe" : "arma3.exe";
}

// A missing installation answers false, so callers fall back to a direct start and do not fail
// here.
bool Arma::runs_only_through_steam(bool force_32bit, bool force_64bit) {
    try {
        return host::runs_only_through_steam(get_installation_path() / get_executable(force_32bit, force_64bit));
    } catch (const SoftwareNotInstalled&) {
        return false;
    }
}

std::vector<std::string> Arma::get_args_to_execute(bool battleye, bool force_32bit, bool force_64bit) {
    // The direct start needs Steam already running. Otherwise, or for an executable that runs only
    // through Steam, the game is launched by Steam with the app id.
    if (steam::is_steam_running() && !runs_only_through_steam(force_32bit, force_64bit)) {
        const fs::path dir = get_installation_path();
        const std::string executable = get_executable(force_32bit, force_64bit);
        if (battleye) {
            return {paths::to_utf8(dir / "arma3battleye.exe"), "2", "1", "0", "-exe", executable};
        }
        return {paths::to_utf8(dir / executable)};
    }
    std::vector<std::string> args{paths::to_utf8(steam::get_steam_exe_path()), "-applaunch", steam::arma_app_id,
                                  "-nolauncher"};
    if (battleye) {
        args.emplace_back("-usebe");
    }
    return args;
}

GameCommand Arma::game_command(const GameStart& start) {
    GameCommand command;
    auto& args = command.args;
    args = get_args_to_execute(start.battleye, start.force_32bit, start.force_64bit);
    // A game that Steam runs in its compatibility layer sees this system's
    // paths under a drive of its own.
    const bool through_steam = args.size() > 1 && args[1] == "-applaunch";
    const bool translate = through_steam && runs_only_through_steam(start.force_32bit, start.force_64bit);
    const auto game_path = [translate](const std::string& path) {
        return translate ? host::path_inside_compatibility_layer(path) : path;
    };
    args.emplace_back("-nosplash");
    args.emplace_back("-skipIntro");
    if (!start.mod_list.empty()) {
        std::string joined;
        // Paths are joined with ';': {"A", "B"} gives "-mod=A;B".
        for (const auto& mod : start.mod_list) {
            joined += (joined.empty() ? "" : ";") + game_path(mod);
        }
        args.push_back("-mod=" + joined);
    }
    if (start.ip) {
        // A mission file suppresses only the connect argument; port and password are still passed.
        if (start.mission_file) {
            spdlog::info("Arma: Mission file parameter present. Not connecting to server!");
        } else {
            args.push_back("-connect=" + *start.ip);
        }
    }
    if (start.port) {
        args.push_back("-port=" + *start.port);
    }
    if (start.password) {
        args.push_back("-password=" + *start.password);
    }
    args.insert(args.end(), start.custom_args.begin(), start.custom_args.end());
    // The mission file goes last, after the custom arguments.
    if (start.mission_file) {
        args.push_back(game_path(*start.mission_file));
    }
    // The working directory is the parent of the first argument. That is the game directory for a
    // direct start, and Steam's directory for a Steam launch.
    command.working_dir = paths::from_utf8(args.front()).parent_path();
    return command;
}

// Arguments are joined with ", ", and only a value starting with "-password=" is replaced. For
// example, {"x", "-password=abc"} gives "x, -password=<hidden>".
std::string Arma::masked_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty()) {
            line += ", ";
        }
        line += starts_with(arg, "-password=") ? std::string("-password=<hidden>") : arg;
    }
    return line;
}

std::unique_ptr<platform::ProcessHandle> Arma::run_game(const GameStart& start) {
    const GameCommand command = game_command(start);
    spdlog::info("Arma: Running Arma: [{}]", masked_command_line(command.args));
    try {
        return platform::run(command.args, false, paths::to_utf8(command.working_dir));
    } catch (const std::system_error& e) {
        spdlog::error("Arma: Error while launching arma: {}", e.what());
        throw;
    }
}

}  // namespace zv::third_party
