#include "launcher_config/launcher_config.h"

#include <stdexcept>

namespace zv::launcher_config {

// Placeholder until the configuration set is embedded from resources/.
const std::optional<LauncherConfiguration>& configuration() {
    static const std::optional<LauncherConfiguration> cfg = LauncherConfiguration{
        .config_dir = ZV_CONFIG_DIR,
        .launcher_name = "Zorvane Launcher",
        .default_mods_dir = "Zorvane Mods",
        .icon = "icons/ZV.ico",
        .original_url = "https://zorvane.example/launcher",
        .executable_name = "ZV_Launcher",
        .forum_url = "https://zorvane.example/forum",
        .wiki_url = "https://zorvane.example/wiki",
        .discord_url = "https://zorvane.example/discord",
        .donate_url = "https://zorvane.example/donate",
        .domain = "launcher.zorvane.example/",
        .metadata_path = "metadata.json",
        .torrents_path = "torrents",
        .troubleshooting_url = "https://zorvane.example/wiki/troubleshooting",
        .bugtracker_url = "https://zorvane.example/bugs",
        .settings_directory = "Zorvane Launcher",
        .news_url = "http://launcher.zorvane.example/news.md",
        .dominant_color = "#2FA7D4CC",
        .capitalize_status = false,
        .stats_url = "https://stats.zorvane.example",
    };
    return cfg;
}

const LauncherConfiguration& config() {
    const auto& cfg = configuration();
    if (!cfg) {
        throw std::logic_error(missing_selection_message());
    }
    return *cfg;
}

std::string missing_selection_message() {
    return "Config: The launcher configuration selection is missing. Create resources/config_select "
           "from resources/config_select.sample and fill it in.";
}

}  // namespace zv::launcher_config
