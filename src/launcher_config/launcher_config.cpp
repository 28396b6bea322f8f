/*
 * Turns the launcher_config.json text compiled into the build into a LauncherConfiguration.
 * configuration() parses the embedded text on its first call and caches the result in a
 * function-local static, yielding nullopt when the embedded selection is empty. config() unwraps
 * that result and throws std::logic_error when there is none. Every parse problem becomes
 * std::invalid_argument naming the file and, where known, the key.
 */
#include "launcher_config/launcher_config.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace zv::launcher_config {

namespace {

// Every listed key is required: a missing key or a value of the wrong JSON type throws instead of
// leaving the field at its default. Keys that are not taken are ignored.
template <typename T>
void take(const nlohmann::json& j, const char* key, T& out) {
    auto it = j.find(key);
    if (it == j.end()) {
        throw std::invalid_argument(std::string("launcher_config.json: missing key \"") + key + "\"");
    }
    try {
        out = it->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument(std::string("launcher_config.json: wrong type for \"") + key + "\"");
    }
}

}  // namespace

LauncherConfiguration parse_configuration(const std::string& config_dir, const std::string& json_text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::invalid_argument(std::string("launcher_config.json: ") + e.what());
    }
    if (!j.is_object()) {
        throw std::invalid_argument("launcher_config.json: not a JSON object");
    }
    LauncherConfiguration c;
    // config_dir comes from the selection, not from the JSON.
    c.config_dir = config_dir;
    take(j, "launcher_name", c.launcher_name);
    take(j, "default_mods_dir", c.default_mods_dir);
    take(j, "icon", c.icon);
    take(j, "original_url", c.original_url);
    take(j, "executable_name", c.executable_name);
    take(j, "forum_url", c.forum_url);
    take(j, "wiki_url", c.wiki_url);
    take(j, "discord_url", c.discord_url);
    take(j, "donate_url", c.donate_url);
    take(j, "domain", c.domain);
    take(j, "metadata_path", c.metadata_path);
    take(j, "torrents_path", c.torrents_path);
    take(j, "troubleshooting_url", c.troubleshooting_url);
    take(j, "bugtracker_url", c.bugtracker_url);
    take(j, "settings_directory", c.settings_directory);
    take(j, "news_url", c.news_url);
    take(j, "dominant_color", c.dominant_color);
    take(j, "capitalize_status", c.capitalize_status);
    take(j, "stats_url", c.stats_url);
    return c;
}

const std::optional<LauncherConfiguration>& configuration() {
    // If parsing throws, the exception leaves configuration() and the static stays uninitialised,
    // so the next call parses again.
    static const std::optional<LauncherConfiguration> cfg = []() -> std::optional<LauncherConfiguration> {
        const std::string select = embedded::config_select;
        if (select.empty()) {
            return std::nullopt;
        }
        return parse_configuration(select, embedded::configuration_json);
    }();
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
    return "Config: The configuration selection resources/config_select is missing. Create it from "
           "resources/config_select.sample and fill in the name of a configuration directory under "
           "resources/, then build again.";
}

}  // namespace zv::launcher_config
