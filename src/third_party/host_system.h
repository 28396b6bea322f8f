// Where the game's companions live and how the game runs on the system the
// launcher runs on. On Windows everything comes from the registry and the
// process list as it always has; on Linux the players' Steam and TeamSpeak 3
// client sit in their own usual places, and the game is a Windows program
// that Steam runs through Proton.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::third_party::host {

// Whether a running process is one of `names` (caseless): its image name,
// or, on Linux, the file name at the end of the first word of its command
// line, which is where a Windows program under Proton/Wine shows its name
// (for example "Z:\...\arma3_x64.exe").
bool program_running(const std::vector<std::string>& names);

// The process names of a running Steam client.
std::vector<std::string> steam_process_names();

// Steam's executable where this system installs it, when the registry does
// not say (Linux: "steam" on PATH, else steam.sh in Steam's directory);
// nullopt on Windows.
std::optional<std::filesystem::path> steam_executable();

// Steam's own directories (the one holding steamapps/libraryfolders.vdf)
// where this system installs them, existing ones only, in order; empty on
// Windows, where Steam's directory is that of its executable.
std::vector<std::filesystem::path> steam_directories();

// The TeamSpeak 3 client's installation directories to try when the
// registry names none, existing ones only; empty on Windows.
std::vector<std::filesystem::path> teamspeak_install_directories();

// The client's executables to look for in its installation directory, in
// order, and the plugin installer's file name.
std::vector<std::string> teamspeak_executable_names();
std::string teamspeak_installer_name();

// The client's configuration directory when neither an override nor the
// registry tells (Linux: ~/.ts3client); nullopt on Windows.
std::optional<std::filesystem::path> teamspeak_config_directory();

// Where the client's directory was found, for the player's messages.
std::string teamspeak_location_source();

// Whether `program` is a Windows program that this system can only run
// through Steam's compatibility layer (a PE file on Linux). False on
// Windows and for files that cannot be read.
bool runs_only_through_steam(const std::filesystem::path& program);

// A path of this system as a program in Proton sees it: "Z:" and the path
// with backslashes on Linux; unchanged on Windows.
std::string path_inside_compatibility_layer(const std::string& path);

}  // namespace zv::third_party::host
