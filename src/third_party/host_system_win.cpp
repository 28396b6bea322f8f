/*
 * Gives the Windows answers to the same host questions: process checks go straight to
 * platform::program_running, the Steam and teamspeak directory lookups return nothing, and paths
 * pass through unchanged.
 */
#include "third_party/host_system.h"

#include "utils/platform/system_processes.h"

namespace zv::third_party::host {

bool program_running(const std::vector<std::string>& names) { return platform::program_running(names); }

std::vector<std::string> steam_process_names() { return {"Steam.exe"}; }

// No lookup is done here; callers get nullopt, as when Steam is not found.
std::optional<std::filesystem::path> steam_executable() { return std::nullopt; }

std::vector<std::filesystem::path> steam_directories() { return {}; }

std::vector<std::filesystem::path> teamspeak_install_directories() { return {}; }

std::vector<std::string> teamspeak_executable_names() { return {"ts3client_win32.exe", "ts3client_win64.exe"}; }

std::string teamspeak_installer_name() { return "package_inst.exe"; }

std::optional<std::filesystem::path> teamspeak_config_directory() { return std::nullopt; }

std::string teamspeak_location_source() { return "The following directory was retrieved from your Windows registry"; }

// Always false here, whatever the program.
bool runs_only_through_steam(const std::filesystem::path&) { return false; }

std::string path_inside_compatibility_layer(const std::string& path) { return path; }

}  // namespace zv::third_party::host
