// A game server (a modpack): connection data, TeamSpeak links, BattlEye
// choice, creator DLCs and the mods it needs beyond the base mods. Records
// cross task boundaries by value, as JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sync/mod.h"

namespace zv::sync {

struct Server {
    std::string name;
    std::string ip;
    // Game port, a decimal number as text.
    std::string port;
    // Server password; never part of a log form.
    std::optional<std::string> password;
    // TeamSpeak links: null, one link text or a list of link texts.
    nlohmann::json teamspeak;
    // BattlEye choice; empty means "not given".
    std::optional<bool> battleye;
    std::vector<Mod> mods;
    bool selected = false;
    // Address of the background image.
    std::optional<std::string> background;
    // Creator-DLC entries ("name", "compat_addon_name", "compat_addon_url").
    nlohmann::json cdlcs = nlohmann::json::array();

    // A record from a server entry of the metadata document: "name", "ip"
    // and "port" are required (nlohmann::json out_of_range when missing);
    // "password", "teamspeak" and "background" default to null, "battleye"
    // to true and "cdlcs" to an empty list. A numeric "port" is taken as
    // its decimal text. Mods are not read here.
    static Server fromDict(const nlohmann::json& entry);

    void add_mods(const std::vector<Mod>& more);
    void set_mods(std::vector<Mod> new_mods);
    const std::vector<Mod>& get_mods() const { return mods; }
    std::vector<Mod>& get_mods() { return mods; }

    // The log form "<Server: Name: ..., IP: ..., Port: ..., Battleye: ...,
    // Teamspeak: ..., Background: ...>" with one indented line per mod.
    std::string to_string() const;

    friend bool operator==(const Server&, const Server&) = default;
};

// The JSON form used in task messages; from_json(to_json(s)) == s.
void to_json(nlohmann::json& j, const Server& server);
void from_json(const nlohmann::json& j, Server& server);

// TeamSpeak links as the log forms write them: None, the text, or
// ['a', 'b'].
std::string links_text(const nlohmann::json& links);

}  // namespace zv::sync

template <>
struct fmt::formatter<zv::sync::Server> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const zv::sync::Server& server, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(server.to_string(), ctx);
    }
};
