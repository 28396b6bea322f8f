/*
 * Answers host questions on POSIX systems: whether named programs run, where Steam and the
 * teamspeak client are installed, whether a program needs Steam to run, and how a host path looks
 * in Windows form. program_running first asks platform::program_running and only then scans /proc
 * itself, comparing case-folded names with the file name of each process's first command-line
 * word. The directory lookups build candidate paths under the user's home directory and /opt and
 * keep the existing directories through existing_directories. teamspeak_install_directories then
 * keeps only those holding a file named by teamspeak_executable_names.
 */
#include "third_party/host_system.h"

#include <dirent.h>

#include <fstream>
#include <memory>

#include "utils/paths.h"
#include "utils/platform/posix_spawn_util.h"
#include "utils/platform/system_processes.h"
#include "utils/platform/unicode_helpers.h"

namespace fs = std::filesystem;

namespace zv::third_party::host {

namespace {

// Errors such as a missing permission go into ec instead of throwing, so an unreadable path counts
// as no directory.
bool directory_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Same non-throwing check for a regular file; a symbolic link to a regular file counts, since
// is_regular_file follows links.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The existing directories of `candidates`, each physical one once.
std::vector<fs::path> existing_directories(const std::vector<fs::path>& candidates) {
    std::vector<fs::path> found;
    for (const auto& candidate : candidates) {
        if (!directory_exists(candidate)) {
            continue;
        }
        // fs::equivalent makes two candidates that reach one directory through a symbolic link
        // count once, and the first in candidate order is kept; an error from equivalent counts as
        // not the same.
        bool seen = false;
        for (const auto& earlier : found) {
            std::error_code ec;
            seen = seen || fs::equivalent(earlier, candidate, ec);
        }
        if (!seen) {
            found.push_back(candidate);
        }
    }
    return found;
}

// The file name at the end of the first word of /proc/PID/cmdline, taking
// both "/" and "\" as separators.
std::optional<std::string> command_name(const std::string& pid_dir) {
    // cmdline holds the arguments separated by NUL bytes, so reading up to the first '\0' gives
    // the first argument; an unreadable or empty file gives nullopt.
    std::ifstream in(pid_dir + "/cmdline", std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first, '\0') || first.empty()) {
        return std::nullopt;
    }
    // Example: Z:\g\arma3.exe gives arma3.exe, /usr/bin/steam gives steam, and a word with no
    // separator is returned whole.
    const auto cut = first.find_last_of("/\\");
    return cut == std::string::npos ? first : first.substr(cut + 1);
}

}  // namespace

// The names are case-folded once up front, and the first match returns true; the /proc scan runs
// only when the platform listing found nothing.
bool program_running(const std::vector<std::string>& names) {
    if (platform::program_running(names)) {
        return true;
    }
    std::vector<std::string> folded;
    for (const auto& name : names) {
        folded.push_back(platform::casefold(name));
    }
    // closedir is the deleter, so the directory handle is released on every return, including the
    // early true; if /proc cannot be opened the answer is false.
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) {
        return false;
    }
    while (const dirent* entry = readdir(proc.get())) {
        const std::string pid = entry->d_name;
        // Only all-digit entries are process directories; entries such as self are skipped.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto name = command_name("/proc/" + pid);
        if (!name) {
            continue;  // ended meanwhile, or a kernel thread
        }
        const std::string folded_name = platform::casefold(*name);
        for (const auto& wanted : folded) {
            if (folded_name == wanted) {
                return true;
            }
        }
    }
    return false;
}

// The list holds both a Windows and a native process name.
std::vector<std::string> steam_process_names() { return {"Steam.exe", "steam"}; }

// A steam command found on PATH wins; otherwise the first steam.sh in steam_directories order;
// nullopt when neither exists.
std::optional<fs::path> steam_executable() {
    if (const auto on_path = platform::find_on_path("steam")) {
        return paths::from_utf8(*on_path);
    }
    for (const auto& dir : steam_directories()) {
        if (is_file(dir / "steam.sh")) {
            return dir / "steam.sh";
        }
    }
    return std::nullopt;
}

// Only existing directories come back, in the listed order, each physical directory once.
std::vector<fs::path> steam_directories() {
    const fs::path home = paths::get_user_home_directory();
    // Valve's own installer, Debian's package, the older link, Flatpak.
    return existing_directories({home / ".local" / "share" / "Steam", home / ".steam" / "debian-installation",
                                 home / ".steam" / "steam",
                                 home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"});
}

std::vector<fs::path> teamspeak_install_directories() {
    const fs::path home = paths::get_user_home_directory();
    // The client's own archive unpacks to TeamSpeak3-Client-linux_amd64;
    // distributions put it under /opt.
    std::vector<fs::path> candidates;
    // Four bases times three names gives twelve candidates, checked base by base with the home
    // directory first.
    for (const fs::path& base : {home, home / ".local" / "share", home / "opt", fs::path("/opt")}) {
        candidates.push_back(base / "TeamSpeak3-Client-linux_amd64");
        candidates.push_back(base / "teamspeak3-client");
        candidates.push_back(base / "teamspeak3");
    }
    std::vector<fs::path> found;
    // A directory counts only if it holds a file with one of the executable names; the break adds
    // each directory once.
    for (auto& dir : existing_directories(candidates)) {
        for (const auto& name : teamspeak_executable_names()) {
            if (is_file(dir / name)) {
                found.push_back(dir);
                break;
            }
        }
    }
    return found;
}

std::vector<std::string> teamspeak_executable_names() {
    // The run script sets up the client's own libraries before starting it.
    return {"ts3client_runscript.sh", "ts3client_linux_amd64", "ts3client_win32.exe", "ts3client_win64.exe"};
}

std::string teamspeak_installer_name() { return "package_inst"; }

std::optional<fs::path> teamspeak_config_directory() { return paths::get_user_home_directory() / ".ts3client"; }

std::string teamspeak_location_source() { return "The following TeamSpeak 3 client directory was found"; }

// True only when the file starts with the bytes 'M' 'Z', the header of Windows executables; a file
// that cannot be opened or has fewer than two bytes gives false.
bool runs_only_through_steam(const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::string path_inside_compatibility_layer(const std::string& path) {
    std::string out = "Z:";
    for (const char c : path) {
        out.push_back(c == '/' ? '\\' : c);
    }
    return out;
}

}  // namespace zv::third_party::host
