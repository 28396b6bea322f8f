// Replies to A2S_INFO as the status query reads them: complete replies,
// challenges, and every way a reply can be cut short or be something else.
#include <gtest/gtest.h>

#include "third_party/a2s.h"
#include "third_party/steam_query.h"

namespace zv::third_party::a2s {
namespace {

// The four-byte prefix that parse_reply expects before the type byte; the split-packet row
// replaces its first byte to show that any other prefix is rejected.
const std::string kHeader("\xFF\xFF\xFF\xFF", 4);

// Appends the NUL that ends each string field in a reply, so the parser can find where one field
// stops and the next begins.
std::string cstr(const std::string& s) { return s + std::string(1, '\0'); }

// An Arma 3 server's reply, as the demo's stand-in sends it, up to and
// including the version, optionally followed by `extra`.
std::string reply(std::uint16_t app_id = 0xA392, const std::string& ship = "",
                  const std::string& extra = "") {
    // The type byte 'I' marks an info reply and is followed by four NUL-terminated strings, of
    // which the test checks the first two as name and map.
    std::string r = kHeader + "I" + "\x11" + cstr("Zorvane Main | Altis") + cstr("Altis") + cstr("Arma3") +
                    cstr("Arma 3");
    // app_id is written low byte first, so 0xA392 goes out as 0x92 and then 0xA3.
    r += static_cast<char>(app_id & 0xFF);
    r += static_cast<char>(app_id >> 8);
    // `ship` is inserted before the version string, so a non-empty value moves the version; the
    // version's closing NUL ends the part of the reply that must be present.
    r += std::string("\x05\x40\x00", 3) + "dl" + std::string("\x01\x00", 2) + ship + cstr("2.18.152302");
    return r + extra;
}

// Extra data: game port 2302, keywords, game id 107410.
const std::string kExtra =
    std::string("\xA1\xFE\x08", 3) + cstr("bt,r218") + std::string("\x92\xA3\x01\x00\x00\x00\x00\x00", 8);

TEST(A2sReply, CompleteRepliesAndChallenges) {
    const Reply full = parse_reply(reply(0xA392, "", kExtra));
    ASSERT_EQ(full.kind, Reply::Kind::info) << full.problem;
    EXPECT_EQ(full.info.name, "Zorvane Main | Altis");
    EXPECT_EQ(full.info.map, "Altis");
    EXPECT_EQ(full.info.players, 5);
    EXPECT_EQ(full.info.max_players, 64);
    EXPECT_TRUE(full.info.password);
    EXPECT_EQ(full.info.version, "2.18.152302");
    EXPECT_EQ(full.info.game_port, 2302);
    EXPECT_EQ(full.info.keywords, "bt,r218");
    EXPECT_EQ(full.info.game_id, 107410u);

    // reply() stops right after the version, so this shows the parser accepts an info reply that
    // has no extra-data block.
    EXPECT_EQ(parse_reply(reply()).kind, Reply::Kind::info) << "extra data is optional";
    // With app id 2400 the three bytes passed as `ship` sit before the version, and the version
    // still comes out intact, so for this id the parser consumes them.
    const Reply ship = parse_reply(reply(2400, "\x01\x02\x03"));
    ASSERT_EQ(ship.kind, Reply::Kind::info) << ship.problem;
    EXPECT_EQ(ship.info.version, "2.18.152302");

    // A challenge is 'A' plus exactly four bytes. info_request appends them to the query string,
    // whose length of 21 includes its NUL; without the length, the std::string constructor would
    // stop at that NUL.
    const Reply challenge = parse_reply(kHeader + "A" + "\x0a\x0b\x0c\x0d");
    ASSERT_EQ(challenge.kind, Reply::Kind::challenge);
    EXPECT_EQ(challenge.challenge, "\x0a\x0b\x0c\x0d");
    EXPECT_EQ(info_request(challenge.challenge),
              kHeader + std::string("TSource Engine Query\0", 21) + "\x0a\x0b\x0c\x0d");
}

TEST(A2sReply, IncompleteOrForeignRepliesAreMalformed) {
    const std::string full = reply(0xA392, "", kExtra);
    // Every prefix of the full reply, from zero bytes up to one byte short, must come back as
    // malformed rather than throwing. The one exception is the prefix that ends exactly after the
    // version.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const std::string cut = full.substr(0, n);
        // Cut right after the version, the reply is complete without extra data.
        if (cut == reply()) {
            continue;
        }
        EXPECT_EQ(parse_reply(cut).kind, Reply::Kind::malformed) << "cut to " << n << " bytes";
    }
    struct Row {
        const char* what;
        std::string datagram;
    } rows[] = {
        {"a split-packet header", std::string("\xFE\xFF\xFF\xFF", 4) + full.substr(4)},
        {"an old GoldSrc reply", kHeader + "m" + full.substr(5)},
        {"a challenge of three bytes", kHeader + "A" + "\x01\x02\x03"},
        {"a player list", kHeader + "D" + "\x00"},
        {"The Ship without its three bytes", reply(2400).substr(0, reply(2400).size() - 3)},
    };
    // Each row must be classed as malformed: a wrong prefix, a type byte other than 'I' or 'A', a
    // challenge shorter than four bytes, or a reply for app id 2400 with its end cut off.
    for (const auto& row : rows) {
        EXPECT_EQ(parse_reply(row.datagram).kind, Reply::Kind::malformed) << row.what;
    }
}

TEST(StatusTexts, FormattingAndQueryPort) {
    using namespace steam_query;
    // format_response turns an empty entry into "?/?". format_response_final instead keeps the
    // empty entry and turns "?/?" into "-/-", the final form once no answer will come.
    EXPECT_EQ(format_response({"", "?/?", "-/-", "x"}), (std::vector<std::string>{"?/?", "?/?", "-/-", "x"}));
    EXPECT_EQ(format_response_final({"", "?/?", "-/-"}), (std::vector<std::string>{"", "-/-", "-/-"}));
    sync::Server s;
    s.port = "2302";
    // The query port is the game port plus one, so "0" gives 1. "65535" throws because 65536 is
    // out of range. Any text that is not plain decimal digits also throws, including a sign, a hex
    // prefix, the empty string and "-0".
    EXPECT_EQ(query_port(s), 2303);
    s.port = "0";
    EXPECT_EQ(query_port(s), 1);
    for (const char* bad : {"65535", "2302x", "+2302", "0x10", "", "-0"}) {
        s.port = bad;
        EXPECT_THROW(query_port(s), InvalidServerPort) << bad;
    }
}

}  // namespace
}  // namespace zv::third_party::a2s
