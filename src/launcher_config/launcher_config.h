// The build-time configuration set of the community this launcher serves.
// resources/config_select names a directory resources/<config_dir> whose
// launcher_config.json is compiled into the program (see
// cmake/launcher_config.cmake).
#pragma once

#include <optional>
#include <string>

namespace zv::launcher_config {

// The program's version text.
inline constexpr const char* version = ZV_VERSION;

struct LauncherConfiguration {
    std::string config_dir;
    std::string launcher_name;
    std::string default_mods_dir;
    std::string icon;
    std::string original_url;
    std::string executable_name;
    std::string forum_url;
    std::string wiki_url;
    std::string discord_url;
    std::string donate_url;
    std::string domain;
    std::string metadata_path;
    std::string torrents_path;
    std::string troubleshooting_url;
    std::string bugtracker_url;
    std::string settings_directory;
    std::string news_url;
    std::string dominant_color;
    bool capitalize_status = false;
    std::string stats_url;
};

// The configuration compiled into this build, or nullopt when the build was
// made without a configuration selection (the program then refuses to start).
const std::optional<LauncherConfiguration>& configuration();

// The configuration; throws std::logic_error when there is none. Everything
// after start-up step 1 may call this.
const LauncherConfiguration& config();

// The text shown when the selection is missing.
std::string missing_selection_message();

// Builds a configuration from the text of a launcher_config.json; every key
// of LauncherConfiguration must be present with its type. Throws
// std::invalid_argument naming the problem.
LauncherConfiguration parse_configuration(const std::string& config_dir, const std::string& json_text);

namespace embedded {
// Written into the build by cmake/launcher_config.cmake: the selected
// directory name (empty without a selection) and its launcher_config.json.
extern const char* const config_select;
extern const char* const configuration_json;
}  // namespace embedded

}  // namespace zv::launcher_config
