// The TeamSpeak 3 client: where it is installed, whether it runs, and
// starting it connected to the community's server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "third_party/software_not_installed.h"

namespace zv::third_party::teamspeak {

// Each getter asks the developer overrides first ("ts_install_location",
// "ts_config_location" (the flag "0" or "1"), "ts_executable",
// "ts_addon_installer"), then the registry, then (Linux) the places the
// client is usually unpacked to and its ~/.ts3client configuration. Throw
// TeamspeakNotInstalled.
std::filesystem::path get_install_location();
std::filesystem::path get_config_location();
std::filesystem::path get_executable_path();
std::filesystem::path get_addon_installer_path();
// The installation directory and the configuration directory.
std::vector<std::filesystem::path> get_plugins_locations();

// Throws TeamspeakNotInstalled unless every part above is found.
void check_installed();

bool is_teamspeak_running();

// "ts3server://" and the address with every byte other than ASCII letters,
// digits, "_", ".", "-" and ":" percent-encoded (after decoding its own
// percent escapes).
std::string teamspeak_link(const std::string& address);

// Whether a server the client reports is the one at `url` (host, optional
// ":port", 9987 by default): the same port and a common address once both
// hosts are resolved.
bool same_server(const std::string& url, const std::string& reported_ip,
                 const std::optional<std::string>& reported_port);

// What run_and_connect did.
struct ConnectOutcome {
    bool already_connected = false;
    bool started = false;
    // For the player when something needs their attention; empty otherwise.
    std::string notice;
};

// Starts the client with the link of the first address unless it already
// runs connected to one of `urls`. The link is the executable's only
// argument; the client starts in its own directory. Throws
// TeamspeakNotInstalled or std::system_error when the client cannot start.
ConnectOutcome run_and_connect(const std::vector<std::string>& urls);

// The ClientQuery API key from clientquery.ini in the configuration
// directory (section General, key api_key), or absent.
std::optional<std::string> get_api_key();

// The value of `key` in `section` of an INI text (names compared without
// regard to case), or absent.
std::optional<std::string> ini_value(const std::string& ini, const std::string& section, const std::string& key);

// Test seam: the ClientQuery port (0 restores the default).
void set_clientquery_port_for_tests(int port);

}  // namespace zv::third_party::teamspeak
