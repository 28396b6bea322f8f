// Where Steam's executable is, and which Steam library directories exist.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "third_party/software_not_installed.h"

namespace zv::third_party::steam {

// Arma 3's Steam application id.
inline constexpr const char* arma_app_id = "107410";

// Steam's executable: the developer override "steam_executable", else the
// registry value "SteamExe" of "Software\Valve\Steam" (not probed), else
// where this system installs Steam (Linux). Throws SteamNotInstalled.
std::filesystem::path get_steam_exe_path();

// Whether Steam itself runs (a process "Steam.exe"; "steam" on Linux).
bool is_steam_running();

// The library paths named in a libraryfolders.vdf text, in file order. Both
// forms are read: the old one-line `"1" "D:\\Games"` entries and the nested
// `"path" "D:\\Games"` entries of current Steam. Doubled backslashes become
// single ones; lines that are not UTF-8 are logged and skipped.
std::vector<std::filesystem::path> parse_library_folders(std::string_view vdf);

// Steam's own directory (that of the executable the override or the
// registry names; on Linux, where Steam keeps its data), then the libraries
// of its libraryfolders.vdf. Throws SteamNotInstalled when there is none.
std::vector<std::filesystem::path> find_steam_libraries();

}  // namespace zv::third_party::steam
