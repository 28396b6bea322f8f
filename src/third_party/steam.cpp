/*
 * Locates Steam and its library directories. get_steam_exe_path and find_steam_libraries both try
 * configured_steam_exe first (the developer override, then the registry). If that names nothing,
 * they fall back on the host module and throw SteamNotInstalled when it finds nothing either.
 * find_steam_libraries reads steamapps/libraryfolders.vdf under the chosen base directory and
 * hands its text to parse_library_folders, which scans it line by line with a regular expression
 * rather than a full VDF parser.
 */
#include "third_party/steam.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include <spdlog/spdlog.h>

#include "third_party/host_system.h"
#include "utils/devmode.h"
#include "utils/paths.h"
#include "utils/platform/registry.h"
#include "utils/platform/system_processes.h"
#include "utils/platform/unicode_helpers.h"

namespace fs = std::filesystem;

namespace zv::third_party::steam {

namespace {

// Any exception thrown by decode_utf8 counts as invalid text; the decoded result itself is
// discarded.
bool valid_utf8(std::string_view text) {
    try {
        platform::decode_utf8(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The search resumes just past the inserted text, so a replacement is never scanned again: four
// backslashes become two, not one.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Binary mode keeps the bytes exactly as stored, so the UTF-8 check in parse_library_folders sees
// the raw text. Both failures throw runtime_error, which find_steam_libraries catches and logs.
std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open the file");
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("cannot read the file");
    }
    return out.str();
}

}  // namespace

namespace {

// The override or the registry's executable; nullopt when neither names one.
std::optional<fs::path> configured_steam_exe() {
    if (devmode().has_value("steam_executable")) {
        return paths::from_utf8(devmode().get("steam_executable").get<std::string>());
    }
    try {
        const auto value = platform::Registry::ReadValueUserAndMachine("Software\\Valve\\Steam", "SteamExe", true);
        if (const auto text = platform::registry_text(value); text && !text->empty()) {
            return paths::from_utf8(*text);
        }
    } catch (const platform::RegistryError&) {
    }
    return std::nullopt;
}

}  // namespace

fs::path get_steam_exe_path() {
    if (auto configured = configured_steam_exe()) {
        return *configured;
    }
    if (auto native = host::steam_executable()) {
        return *native;
    }
    throw SteamNotInstalled();
}

bool is_steam_running() { return host::program_running(host::steam_process_names()); }

std::vector<fs::path> parse_library_folders(std::string_view vdf) {
    // Matches a quoted key made of digits or the word path (any case), then whitespace and a
    // quoted value without inner quotes, which is capture 2. For the line "path" "D:\\Games" it
    // captures D:\\Games. There is no end anchor, so a trailing carriage return is ignored.
    static const std::regex line_form(R"re(^\s*"([0-9]+|path)"\s+"([^"]+)")re", std::regex::icase);
    std::vector<fs::path> libraries;
    std::size_t start = 0;
    while (start < vdf.size()) {
        std::size_t end = vdf.find('\n', start);
        if (end == std::string_view::npos) {
            end = vdf.size();
        }
        const std::string line(vdf.substr(start, end - start));
        start = end + 1;
        std::smatch match;
        if (!std::regex_search(line, match, line_form)) {
            continue;
        }
        const std::string value = match[2].str();
        if (!valid_utf8(value)) {
            // The replace error handler makes dump substitute invalid bytes instead of throwing,
            // so logging the bad line cannot itself fail.
            spdlog::warn("Steam: Error while decoding the line: {}:not UTF-8", nlohmann::json(line).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
            continue;
        }
        // VDF doubles each backslash, so D:\\Games becomes D:\Games.
        const std::string path = replace_all(value, "\\\\", "\\");
        spdlog::info("Steam: Adding library: {}", path);
        libraries.push_back(paths::from_utf8(path));
    }
    return libraries;
}

std::vector<fs::path> find_steam_libraries() {
    fs::path base;
    if (auto configured = configured_steam_exe()) {
        base = configured->parent_path();
    } else if (const auto native = host::steam_directories(); !native.empty()) {
        base = native.front();
    } else {
        throw SteamNotInstalled();
    }
    spdlog::info("Steam: Adding base library: {}", paths::to_utf8(base));
    // The base comes first and is returned alone when the file cannot be read; entries from the
    // file are appended after it without any duplicate removal.
    std::vector<fs::path> libraries{base};
    const fs::path file = base / "steamapps" / "libraryfolders.vdf";
    std::string content;
    try {
        content = read_whole_file(file);
    } catch (const std::exception& e) {
        spdlog::info("Steam: Could not read library file {}: {}", paths::to_utf8(file), e.what());
        return libraries;
    }
    for (auto& library : parse_library_folders(content)) {
        libraries.push_back(std::move(library));
    }
    return libraries;
}

}  // namespace zv::third_party::steam
