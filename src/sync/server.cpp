/*
 * Converts Server records between three forms: the server entries of the metadata document
 * (fromDict, lenient, with defaults), the JSON of task messages (to_json and from_json, which
 * write and expect every key) and the log text. Optional strings travel as JSON null when empty.
 * Mods are filled in separately from fromDict, through add_mods or set_mods.
 */
#include "sync/server.h"

namespace zv::sync {

namespace {

using nlohmann::json;

// An absent key and a null value both give an empty optional; any other non-string value makes
// get<std::string> throw nlohmann's type_error.
std::optional<std::string> optional_text(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// A numeric port such as 2302 becomes its decimal text "2302"; a string is taken as it stands, and
// any other type throws.
std::string port_text(const json& port) {
    if (port.is_number_unsigned() || port.is_number_integer()) {
        return port.dump();
    }
    return port.get<std::string>();
}

json optional_json(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

Server Server::fromDict(const json& entry) {
    Server server;
    server.name = entry.at("name").get<std::string>();
    server.ip = entry.at("ip").get<std::string>();
    server.port = port_text(entry.at("port"));
    server.password = optional_text(entry, "password");
    server.teamspeak = entry.value("teamspeak", json(nullptr));
    const auto be = entry.find("battleye");
    // Three cases: a missing key means true, an explicit null means "not given", and anything else
    // must be a boolean.
    server.battleye = be == entry.end() ? std::optional<bool>(true)
                      : be->is_null()   ? std::nullopt
                                        : std::optional<bool>(be->get<bool>());
    server.background = optional_text(entry, "background");
    const auto cdlcs = entry.find("cdlcs");
    server.cdlcs = cdlcs == entry.end() || cdlcs->is_null() ? json::array() : *cdlcs;
    return server;
}

void Server::add_mods(const std::vector<Mod>& more) { mods.insert(mods.end(), more.begin(), more.end()); }

void Server::set_mods(std::vector<Mod> new_mods) { mods = std::move(new_mods); }

std::string links_text(const json& links) {
    if (links.is_null()) {
        return "None";
    }
    if (links.is_string()) {
        return links.get<std::string>();
    }
    // Strings are single-quoted and other elements dumped, so ["a", 3] gives ['a', 3].
    if (links.is_array()) {
        std::string text = "[";
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (i > 0) {
                text += ", ";
            }
            text += links[i].is_string() ? "'" + links[i].get<std::string>() + "'" : links[i].dump();
        }
        return text + "]";
    }
    return links.dump();
}

std::string Server::to_string() const {
    auto text = fmt::format("<Server: Name: {}, IP: {}, Port: {}, Battleye: {}, Teamspeak: {}, Background: {}",
                            name, ip, port, battleye ? bool_text(*battleye) : "None", links_text(teamspeak),
                            background ? *background : "None");
    // Each mod gets its own line indented by four spaces, and the closing ">" then stands on a
    // line of its own.
    if (!mods.empty()) {
        text += '\n';
        for (std::size_t i = 0; i < mods.size(); ++i) {
            if (i > 0) {
                text += '\n';
            }
            text += "    " + mods[i].to_string();
        }
        text += '\n';
    }
    return text + ">";
}

void to_json(json& j, const Server& server) {
    j = json::object();
    j["name"] = server.name;
    j["ip"] = server.ip;
    j["port"] = server.port;
    j["password"] = optional_json(server.password);
    j["teamspeak"] = server.teamspeak;
    j["battleye"] = server.battleye ? json(*server.battleye) : json(nullptr);
    j["mods"] = server.mods;
    j["selected"] = server.selected;
    j["background"] = optional_json(server.background);
    j["cdlcs"] = server.cdlcs;
}

// Everything is read into a temporary first, so a missing key (at() throws) leaves `server`
// unchanged. Unlike fromDict, "port" must already be text here.
void from_json(const json& j, Server& server) {
    Server s;
    s.name = j.at("name").get<std::string>();
    s.ip = j.at("ip").get<std::string>();
    s.port = j.at("port").get<std::string>();
    s.password = optional_text(j, "password");
    s.teamspeak = j.at("teamspeak");
    if (const auto& v = j.at("battleye"); !v.is_null()) {
        s.battleye = v.get<bool>();
    }
    s.mods = j.at("mods").get<std::vector<Mod>>();
    s.selected = j.at("selected").get<bool>();
    s.background = optional_text(j, "background");
    s.cdlcs = j.at("cdlcs");
    server = std::move(s);
}

}  // namespace zv::sync
