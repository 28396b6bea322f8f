#include "third_party/teamspeak.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "third_party/clientquery.h"
#include "third_party/host_system.h"
#include "third_party/tcp_client.h"
#include "utils/devmode.h"
#include "utils/paths.h"
#include "utils/platform/process_launcher.h"
#include "utils/platform/registry.h"
#include "utils/platform/system_processes.h"
#include "utils/platform/unicode_helpers.h"

namespace fs = std::filesystem;

namespace zv::third_party::teamspeak {

namespace {

// get_install_location reads the value named "" under this key, and get_config_location reads the
// value named ConfigLocation.
constexpr const char* registry_key = "SOFTWARE\\TeamSpeak 3 Client";
// 0 means use clientquery::default_port; it is atomic so a test can set it while another thread
// reads it in run_and_connect.
std::atomic<int> g_clientquery_port{0};

// A string override is returned as is; any other value is returned as its dump() text, so a
// non-string flag still yields text to compare.
std::optional<std::string> override_text(const char* key) {
    if (!devmode().has_value(key)) {
        return std::nullopt;
    }
    const auto value = devmode().get(key);
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Any RegistryError becomes nullopt, so the caller falls through to its next source instead of
// failing.
std::optional<std::string> registry_value(const char* name) {
    try {
        return platform::registry_text(platform::Registry::ReadValueMachineAndUser(registry_key, name, true));
    } catch (const platform::RegistryError&) {
        return std::nullopt;
    }
}

// The error_code overload turns a missing path or a permission error into "not a file" instead of
// an exception.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A set, non-empty APPDATA selects the roaming TS3Client directory; an unset or empty one falls
// back to the home directory.
fs::path roaming_config_directory() {
    if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && *appdata != '\0') {
        return paths::from_utf8(appdata) / "TS3Client";
    }
    // Linux clients keep their configuration in ~/.ts3client.
    return paths::get_user_home_directory() / ".ts3client";
}

// Strips spaces, tabs, CR and LF at both ends; "  a b \r" gives "a b", and an empty or all-blank
// text gives "".
std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A bracketed host keeps its colons: "[::1]:9987" gives ("::1", "9987") and "[::1]" gives ("::1",
// no port). Unbracketed text splits only at a single colon, so "host:1234" gives ("host", "1234").
// Text with no colon or with several colons, such as a bare IPv6 address, is returned whole with
// no port.
std::pair<std::string, std::optional<std::string>> split_host_port(const std::string& url) {
    if (!url.empty() && url.front() == '[') {
        const auto close = url.find(']');
        if (close != std::string::npos) {
            std::optional<std::string> port;
            if (close + 1 < url.size() && url[close + 1] == ':') {
                port = url.substr(close + 2);
            }
            return {url.substr(1, close - 1), port};
        }
    }
    const auto colon = url.find(':');
    if (colon == std::string::npos || url.find(':', colon + 1) != std::string::npos) {
        return {url, std::nullopt};
    }
    return {url.substr(0, colon), url.substr(colon + 1)};
}

}  // namespace

void set_clientquery_port_for_tests(int port) { g_clientquery_port = port; }

// An override or registry path is returned without checking that it exists. The exception is
// thrown only when the override, the registry and the host directories all come up empty.
fs::path get_install_location() {
    if (const auto o = override_text("ts_install_location")) {
        return paths::from_utf8(*o);
    }
    if (const auto value = registry_value("")) {
        return paths::from_utf8(*value);
    }
    if (const auto native = host::teamspeak_install_directories(); !native.empty()) {
        return native.front();
    }
    throw TeamspeakNotInstalled("Could not get the TS install location");
}

// The override and the registry supply a flag, not a path. The host config directory is used only
// when neither of them gives a flag.
fs::path get_config_location() {
    std::optional<std::string> flag = override_text("ts_config_location");
    if (!flag) {
        flag = registry_value("ConfigLocation");
    }
    if (!flag) {
        if (auto native = host::teamspeak_config_directory()) {
            return *native;
        }
        throw TeamspeakNotInstalled("Could not get the TS config location information");
    }
    // "1" places the config under the install directory, so a missing install location throws here
    // too; any value other than "0" or "1" throws below.
    if (*flag == "1") {
        return get_install_location() / "config";
    }
    if (*flag == "0") {
        return roaming_config_directory();
    }
    throw TeamspeakNotInstalled("Bad registry value: " + *flag);
}

// Tries the host's executable names in order under the install directory and returns the first
// regular file; each name it misses is collected for the error text.
fs::path get_executable_path() {
    if (const auto o = override_text("ts_executable")) {
        return paths::from_utf8(*o);
    }
    const fs::path install = get_install_location();
    const auto names = host::teamspeak_executable_names();
    std::string listed;
    for (const auto& name : names) {
        if (is_file(install / name)) {
            return install / name;
        }
        // With names a and b both missing, listed becomes "- a\n- b".
        listed += (listed.empty() ? "- " : "\n- ") + name;
    }
    throw TeamspeakNotInstalled("Could not find the TS executable path.\n\n" + host::teamspeak_location_source() +
                                "\nand searched for the executables:\n" + paths::to_utf8(install) +
                                "\n\nNone of the following executables were found there:\n" + listed + "    ");
}

// Only one installer name is tried; a hit is logged as a guess because its location is derived,
// not configured.
fs::path get_addon_installer_path() {
    if (const auto o = override_text("ts_addon_installer")) {
        return paths::from_utf8(*o);
    }
    const fs::path install = get_install_location();
    const std::string installer = host::teamspeak_installer_name();
    const fs::path guess = install / installer;
    if (is_file(guess)) {
        spdlog::info("TS: Guessed TS installer path: {}", paths::to_utf8(guess));
        return guess;
    }
    throw TeamspeakNotInstalled("Could not get the TS plugin installer path.\n\n" + host::teamspeak_location_source() +
                                "\nand searched for the executable:\n" + paths::to_utf8(install) +
                                "\n\nThe following executable was not found there:\n" + installer + "    ");
}

// The install directory comes first, then the config directory; either getter can throw.
std::vector<fs::path> get_plugins_locations() { return {get_install_location(), get_config_location()}; }

// All four getters run before anything is logged, so the first missing source throws early. The
// two is_file checks below matter for override paths, which the getters return unchecked.
void check_installed() {
    const fs::path executable = get_executable_path();
    const fs::path installer = get_addon_installer_path();
    const fs::path install = get_install_location();
    const fs::path config = get_config_location();
    spdlog::info("TS: executable path: {}", paths::to_utf8(executable));
    spdlog::info("TS: addon installer path: {}", paths::to_utf8(installer));
    spdlog::info("TS: install location: {}", paths::to_utf8(install));
    spdlog::info("TS: config location: {}", paths::to_utf8(config));
    if (!is_file(installer)) {
        throw TeamspeakNotInstalled("Could not find TeamSpeak addon installer which should be located at:\n" +
                                    paths::to_utf8(installer));
    }
    if (!is_file(executable)) {
        throw TeamspeakNotInstalled("Could not find TeamSpeak executable which should be located at:\n" +
                                    paths::to_utf8(executable));
    }
}

// A SoftwareNotInstalled thrown while resolving the executable is swallowed so that the name-based
// check still decides; other exceptions propagate.
bool is_teamspeak_running() {
    try {
        if (platform::file_running(paths::to_utf8(get_executable_path()))) {
            return true;
        }
    } catch (const SoftwareNotInstalled&) {
    }
    // A client whose path cannot be read, or started from another copy; on
    // Linux the run script starts the client binary.
    return host::program_running({"ts3client_win32.exe", "ts3client_win64.exe", "ts3client_linux_amd64"});
}

std::string teamspeak_link(const std::string& address) {
    std::string decoded;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // i + 2 < size ensures both hex digits exist, so a trailing "%4" is copied literally.
        if (address[i] == '%' && i + 2 < address.size() && hex(address[i + 1]) >= 0 && hex(address[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex(address[i + 1]) * 16 + hex(address[i + 2])));
            i += 2;
        } else {
            decoded.push_back(address[i]);
        }
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string link = "ts3server://";
    // unsigned char keeps bytes at or above 0x80 positive, so c >> 4 indexes digits correctly:
    // 0xC3 becomes "%C3".
    for (const unsigned char c : decoded) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == ':') {
            link.push_back(static_cast<char>(c));
        } else {
            link.push_back('%');
            link.push_back(digits[c >> 4]);
            link.push_back(digits[c & 15]);
        }
    }
    return link;
}

// The port is compared first. A reported port that differs rejects at once, and an absent reported
// port skips this check. Then the hosts are compared as case-folded text, and last through every
// resolved address of both. Empty resolution lists give false.
bool same_server(const std::string& url, const std::string& reported_ip,
                 const std::optional<std::string>& reported_port) {
    const auto [host, port] = split_host_port(url);
    // A url "myhost" with no port is compared against port "9987", so a reported "9987" passes and
    // "9988" fails.
    const std::string wanted_port = port.value_or("9987");
    if (reported_port && *reported_port != wanted_port) {
        return false;
    }
    if (platform::casefold(host) == platform::casefold(reported_ip)) {
        return true;
    }
    const auto wanted = resolve_host(host);
    const auto reported = resolve_host(reported_ip);
    for (const auto& a : wanted) {
        for (const auto& b : reported) {
            if (a == b) {
                return true;
            }
        }
    }
    return false;
}

// An empty list returns the default outcome without touching the system. The executable is
// resolved before the running check, so a missing install throws before ClientQuery is contacted.
ConnectOutcome run_and_connect(const std::vector<std::string>& urls) {
    ConnectOutcome outcome;
    if (urls.empty()) {
        return outcome;
    }
    const fs::path executable = get_executable_path();
    if (is_teamspeak_running()) {
        // A port set through the test seam is used only when positive; otherwise the ClientQuery
        // default port is used.
        const int port = g_clientquery_port.load();
        const auto result = clientquery::get_TS_servers_connected(
            get_api_key(), clientquery::default_host, port > 0 ? port : clientquery::default_port);
        // A missing key only sets the notice; the servers the query did return are still compared
        // below.
        if (result.api_key_missing) {
            outcome.notice =
                "Teamspeak clientquery requires api_key but it could not be found on disk!\n"
                "The Teamspeak server detection will not work correctly!";
        }
        // Every url is tested against every reported server, and the first match returns without
        // starting anything.
        for (const auto& url : urls) {
            for (const auto& server : result.servers) {
                if (same_server(url, server.ip, server.port)) {
                    spdlog::info("TS: Teamspeak process found running and already connected to the right TS server.");
                    outcome.already_connected = true;
                    return outcome;
                }
            }
        }
        spdlog::info("TS: Teamspeak process found running but NOT connected to any of the right TS server(s).");
    } else {
        spdlog::info("TS: Running Teamspeak process not found.");
    }
    // Only the first url becomes the link, even when several are given.
    const std::string link = teamspeak_link(urls.front());
    spdlog::info("TS: Connecting to teamspeak server: {} using the executable: {}", link, paths::to_utf8(executable));
    // The link is the sole argument, and the executable's own directory is the working directory.
    platform::run({paths::to_utf8(executable), link}, false, paths::to_utf8(executable.parent_path()));
    outcome.started = true;
    return outcome;
}

// Parses line by line. A UTF-8 BOM is removed from the first line only, lines are trimmed, and
// blank, ";" and "#" lines are skipped. Section names must match exactly, but keys compare
// case-folded, and the first matching key wins. For example, "[General]\nApi_Key = abc" with key
// "api_key" gives "abc".
std::optional<std::string> ini_value(const std::string& ini, const std::string& section, const std::string& key) {
    std::istringstream in(ini);
    std::string line;
    bool in_section = false;
    const std::string wanted_key = platform::casefold(key);
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        first = false;
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line.front() == '[') {
            const auto close = line.find(']');
            // A header without "]" clears in_section, so its keys are ignored until the next valid
            // header.
            in_section = close != std::string::npos && trim(line.substr(1, close - 1)) == section;
            continue;
        }
        if (!in_section) {
            continue;
        }
        // The key ends at the first "=" or ":"; with neither, substr takes the whole line, and a
        // matching bare key yields "".
        const auto sep = line.find_first_of("=:");
        const std::string name = trim(line.substr(0, sep));
        if (platform::casefold(name) != wanted_key) {
            continue;
        }
        return sep == std::string::npos ? std::string() : trim(line.substr(sep + 1));
    }
    return std::nullopt;
}

// Any exception, from a missing config location to an unreadable file, is logged and gives
// nullopt, so server detection continues without a key.
std::optional<std::string> get_api_key() {
    try {
        const fs::path file = get_config_location() / "clientquery.ini";
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            spdlog::info("ClientQuery: Could not find clientquery.ini. Assuming no api key");
            return std::nullopt;
        }
        // Binary mode keeps the bytes unchanged; any CR left at a line end is removed by
        // ini_value's trim.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot open " + paths::to_utf8(file));
        }
        std::ostringstream content;
        content << in.rdbuf();
        return ini_value(content.str(), "General", "api_key");
    } catch (const std::exception& e) {
        spdlog::info("ClientQuery: get_api_key: {}", e.what());
        return std::nullopt;
    }
}

}  // namespace zv::third_party::teamspeak
