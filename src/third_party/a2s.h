// The A2S_INFO exchange of the Source-engine server query protocol, as
// current game servers speak it: the request, the S2C_CHALLENGE answer that
// asks for the request again with a challenge number, and the info reply.
// Only single-packet replies exist for A2S_INFO; anything else is malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::third_party::a2s {

// The request, with the 4 challenge bytes appended when given.
std::string info_request(std::string_view challenge = {});

// The fields of an A2S_INFO reply (0x49) that the launcher may show.
struct Info {
    std::uint8_t protocol = 0;
    std::string name;
    std::string map;
    std::string folder;
    std::string game;
    std::uint16_t app_id = 0;
    std::uint8_t players = 0;
    std::uint8_t max_players = 0;
    std::uint8_t bots = 0;
    char server_type = 0;
    char environment = 0;
    bool password = false;
    bool vac = false;
    std::string version;
    // Extra data, present when its flag is set.
    std::optional<std::uint16_t> game_port;
    std::optional<std::uint64_t> steam_id;
    std::optional<std::uint16_t> spectator_port;
    std::string spectator_name;
    std::string keywords;
    std::optional<std::uint64_t> game_id;
};

struct Reply {
    enum class Kind { info, challenge, malformed };
    Kind kind = Kind::malformed;
    // Kind::challenge: the 4 bytes to send back.
    std::string challenge;
    Info info;
    // Kind::malformed: what is wrong, for the log.
    std::string problem;
};

// Reads one datagram. A reply is complete only when every field up to the
// version text (and every extra field its flags announce) is present and
// every text ends with its zero byte; bytes after that are ignored.
Reply parse_reply(std::string_view datagram);

}  // namespace zv::third_party::a2s
