// Finding the Arma 3 installation and starting the game process.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "third_party/software_not_installed.h"
#include "utils/platform/process_handle.h"

namespace zv::third_party {

// What run_game starts the game with. `mod_list` holds full directory
// paths; `custom_args` ready parameters; the optional texts are absent when
// not given.
struct GameStart {
    std::vector<std::string> mod_list;
    std::vector<std::string> custom_args;
    bool battleye = true;
    std::optional<std::string> ip;
    std::optional<std::string> port;
    std::optional<std::string> password;
    std::optional<std::string> mission_file;
    bool force_32bit = false;
    bool force_64bit = false;
};

// The full command line of a game start and the directory it starts in.
struct GameCommand {
    std::vector<std::string> args;
    std::filesystem::path working_dir;
};

class Arma {
public:
    // The Arma 3 directory: the developer override "arma_path" (unprobed),
    // else the launcher's own directory, the registry entry, the Steam
    // libraries, each when it holds "Arma3.exe" (any letter case). Cached for
    // the rest of the process once found. Throws ArmaNotInstalled.
    static std::filesystem::path get_installation_path();

    // The Arma 3 directory when it can be found, else nullopt. After a
    // lookup that found nothing the answer stays nullopt for `retry_after`
    // before the sources are asked again (each lookup logs every source).
    static std::optional<std::filesystem::path> find_installation_path(
        std::chrono::seconds retry_after = std::chrono::seconds(60));

    // "arma3_x64.exe" or "arma3.exe".
    static std::string get_executable(bool force_32bit = false, bool force_64bit = false);

    // Whether the game's executable is a Windows program that this system
    // runs only through Steam (Linux with Proton). False when the game is
    // not found.
    static bool runs_only_through_steam(bool force_32bit = false, bool force_64bit = false);

    // The program and its first arguments: the game (or its BattlEye starter)
    // directly when Steam runs and the game can run here by itself, otherwise
    // Steam with -applaunch. Throws ArmaNotInstalled or SteamNotInstalled.
    static std::vector<std::string> get_args_to_execute(bool battleye = true, bool force_32bit = false,
                                                        bool force_64bit = false);

    // The whole command line run_game would start, with its working
    // directory (the started program's own one). Started through Steam into
    // its compatibility layer, the mod paths and the mission file are given
    // as the game sees them there.
    static GameCommand game_command(const GameStart& start);

    // Starts the game (through the platform launcher, arguments as a list)
    // and logs the command line with the password masked. Null when the
    // player refused an elevation prompt. Throws ArmaNotInstalled,
    // SteamNotInstalled or std::system_error.
    static std::unique_ptr<platform::ProcessHandle> run_game(const GameStart& start);

    // The command line as logged: "-password=" values masked.
    static std::string masked_command_line(const std::vector<std::string>& args);

    // Test seam: forgets the cached installation path.
    static void forget_installation_path_for_tests();
};

// Whether the directory holds "Arma3.exe" in any letter case.
bool holds_arma3_exe(const std::filesystem::path& dir);

// The operating system's machine architecture name ("AMD64", "x86_64").
std::string machine_architecture();

}  // namespace zv::third_party
