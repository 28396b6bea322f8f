/*
 * Tests the Mod and Server records on their own: reading them from metadata entries with defaults
 * and type checks, their text forms, the cached completion answer, link resolution in a sandbox,
 * and JSON round trips through text. full_mod and full_server fill every field with awkward
 * values, so a round trip that drops or changes any field fails. The link test builds real
 * symlinks, so it depends on a filesystem that allows them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.h"
#include "sync/mod.h"
#include "sync/server.h"

namespace zv::sync {
namespace {

using nlohmann::json;

// An empty entry gives placeholder names and a torrent_url that is an empty string rather than
// absent, while up_to_date stays unknown.
TEST(ModRecord, FromDictTakesDefaultsForAbsentKeys) {
    const Mod mod = Mod::fromDict(json::object());
    EXPECT_FALSE(mod.torrent_timestamp.has_value());
    EXPECT_EQ(mod.full_name, "Unknown Mod");
    EXPECT_EQ(mod.foldername, "@Unknown");
    EXPECT_EQ(mod.torrent_url, std::optional<std::string>(""));
    EXPECT_EQ(mod.version, "0");
    EXPECT_FALSE(mod.optional);
    EXPECT_FALSE(mod.selected);
    EXPECT_FALSE(mod.up_to_date.has_value());
    EXPECT_FALSE(mod.parent_location.has_value());
    EXPECT_FALSE(mod.is_launcher);
}

// The part of torrent-timestamp after the underscore becomes seconds since the epoch. Wrong JSON
// types throw the library's type_error, and a timestamp without that part throws TimestampError.
TEST(ModRecord, FromDictReadsEveryKeyAndRejectsWrongTypes) {
    const Mod mod = Mod::fromDict(json{{"foldername", "@CBA"},
                                       {"torrent-timestamp", "2023-11-02_1698957198"},
                                       {"full_name", "CBA A3"},
                                       {"torrent_url", "http://h/torrents/@CBA-2023-11-02_1698957198.torrent"},
                                       {"version", "3.15"},
                                       {"optional", true}});
    EXPECT_EQ(mod.foldername, "@CBA");
    ASSERT_TRUE(mod.torrent_timestamp.has_value());
    EXPECT_EQ(mod.torrent_timestamp->time_since_epoch(), std::chrono::seconds(1698957198));
    EXPECT_EQ(mod.full_name, "CBA A3");
    EXPECT_EQ(mod.version, "3.15");
    EXPECT_TRUE(mod.optional);

    EXPECT_THROW(Mod::fromDict(json{{"foldername", 5}}), json::type_error);
    EXPECT_THROW(Mod::fromDict(json{{"optional", "yes"}}), json::type_error);
    EXPECT_THROW(Mod::fromDict(json{{"torrent-timestamp", "2023-11-02"}}), timestamp::TimestampError);
}

// The text form lists fields in a fixed order and prints booleans as True or False. A default Mod
// shows @noname, while fromDict of an empty entry gives @Unknown. It also shows an empty timestamp
// and None for the absent URL.
TEST(ModRecord, TextFormListsTheFieldsInOrder) {
    Mod mod = Mod::fromDict(json{{"foldername", "@A"},
                                 {"torrent-timestamp", "2023-11-02_1698957198"},
                                 {"full_name", "Alpha"},
                                 {"torrent_url", "http://h/t/@A-2023-11-02_1698957198.torrent"},
                                 {"optional", true}});
    mod.selected = true;
    EXPECT_EQ(mod.to_string(),
              "<Mod: @A -- utcts: 2023-11-02 20:33:18 -- optional: True -- selected: True -- Alpha -- "
              "durl: http://h/t/@A-2023-11-02_1698957198.torrent -- version: 0>");
    EXPECT_EQ(fmt::format("{}", Mod{}), "<Mod: @noname -- utcts:  -- optional: False -- selected: False --  -- "
                                        "durl: None -- version: 0>");
}

// is_complete stores its first answer in up_to_date. A default record answers false and keeps it,
// and force_completion overrides it with true.
TEST(ModRecord, IsCompleteAsksOnceAndForceCompletionSticks) {
    Mod mod;
    EXPECT_FALSE(mod.is_complete());
    EXPECT_EQ(mod.up_to_date, std::optional<bool>(false)) << "the answer is kept";
    mod.force_completion();
    EXPECT_TRUE(mod.is_complete());
    Mod known;
    known.up_to_date = true;
    EXPECT_TRUE(known.is_complete()) << "a known answer is not asked again";
}

// Builds a plain folder, a link, a link to a link, a relative link and a missing folder.
// get_real_full_path follows one level only, so @Chain resolves to @Linked. A relative target is
// joined to the mods folder without being normalised.
TEST(ModRecord, LinksAreDetectedAndResolvedOneLevel) {
    test::Sandbox box;
    std::filesystem::create_directories(box / "real");
    std::filesystem::create_directories(box / "mods" / "@Plain");
    std::filesystem::create_directory_symlink(box / "real", box / "mods" / "@Linked");
    std::filesystem::create_directory_symlink(box / "mods" / "@Linked", box / "mods" / "@Chain");
    std::filesystem::create_directory_symlink("../real", box / "mods" / "@Relative");

    struct Row {
        const char* folder;
        bool link;
        std::filesystem::path real;
    };
    const Row rows[] = {
        {"@Plain", false, box / "mods" / "@Plain"},
        {"@Linked", true, box / "real"},
        {"@Chain", true, box / "mods" / "@Linked"},
        {"@Relative", true, box / "mods" / "../real"},
        {"@Missing", false, box / "mods" / "@Missing"},
    };
    for (const auto& row : rows) {
        Mod mod;
        mod.parent_location = box / "mods";
        mod.foldername = row.folder;
        // The full path is always parent joined with folder, whether or not it is a link.
        EXPECT_EQ(mod.get_full_path(), box / "mods" / row.folder);
        EXPECT_EQ(mod.is_using_a_link(), row.link) << row.folder;
        EXPECT_EQ(mod.get_real_full_path(), row.real) << row.folder;
    }
}

Mod full_mod() {
    Mod mod;
    mod.optional = true;
    mod.parent_location = std::filesystem::path("/home/p/mods dir/\xc3\xa9t\xc3\xa9");
    mod.torrent_url = "http://h/torrents/@A B-2023-11-02_1698957198.torrent";
    mod.foldername = "@A B";
    // 1698957198500000 µs is half a second past a whole second, so sub-second precision must
    // survive the round trip.
    mod.torrent_timestamp = timestamp::UtcTime(std::chrono::microseconds(1698957198500000));
    mod.full_name = "A \"quoted\" name";
    mod.version = "1.2rc1";
    mod.up_to_date = false;
    mod.selected = true;
    mod.is_launcher = true;
    // The literal is split before "e" so the hex escape does not absorb it. The explicit length
    // keeps the bytes after the embedded NUL.
    mod.torrent_content = std::string("d8:announce\0\xff\xfe" "e", 16);
    return mod;
}

// Each record goes to JSON, through text and back, and must compare equal. Torrent lengths 0 to 4
// cover short binary content, a default record omits is_launcher, and a number where a bool
// belongs throws.
TEST(ModRecord, JsonRoundTripGivesAnEqualCopy) {
    const Mod rows[] = {Mod{}, full_mod(), Mod::fromDict(json::object())};
    for (const auto& mod : rows) {
        const json message = mod;
        // Through text, as a task message travels.
        const Mod copy = json::parse(message.dump()).get<Mod>();
        EXPECT_EQ(copy, mod) << mod.to_string();
    }
    Mod one = full_mod();
    for (std::size_t n = 0; n < 5; ++n) {
        one.torrent_content = std::string(n, '\x01');
        EXPECT_EQ(json(one).get<Mod>(), one) << n;
    }
    EXPECT_FALSE(json(Mod{}).contains("is_launcher"));
    EXPECT_THROW(json::parse(R"({"optional": 1})").get<Mod>(), json::exception);
}

// name, ip and port are required, and a missing one throws out_of_range. battleye defaults to true
// and cdlcs to an empty array. A numeric port is stored as its decimal text.
TEST(ServerRecord, FromDictRequiresNameIpPortAndDefaultsTheRest) {
    const Server s = Server::fromDict(json{{"name", "Main"}, {"ip", "10.0.0.1"}, {"port", "2302"}});
    EXPECT_EQ(s.name, "Main");
    EXPECT_EQ(s.ip, "10.0.0.1");
    EXPECT_EQ(s.port, "2302");
    EXPECT_FALSE(s.password.has_value());
    EXPECT_TRUE(s.teamspeak.is_null());
    EXPECT_EQ(s.battleye, std::optional<bool>(true));
    EXPECT_FALSE(s.background.has_value());
    EXPECT_EQ(s.cdlcs, json::array());
    EXPECT_TRUE(s.mods.empty());
    EXPECT_FALSE(s.selected);

    for (const char* missing : {"name", "ip", "port"}) {
        json entry{{"name", "Main"}, {"ip", "10.0.0.1"}, {"port", "2302"}};
        entry.erase(missing);
        EXPECT_THROW(Server::fromDict(entry), json::out_of_range) << missing;
    }
    EXPECT_EQ(Server::fromDict(json{{"name", "N"}, {"ip", "i"}, {"port", 2302}}).port, "2302");
}

Server full_server() {
    Server s = Server::fromDict(json{{"name", "Main"},
                                     {"ip", "10.0.0.1"},
                                     {"port", "2302"},
                                     {"password", "hunter2"},
                                     {"teamspeak", json::array({"ts3server://a", "ts3server://b"})},
                                     {"battleye", false},
                                     {"background", "http://h/bg.png"},
                                     {"cdlcs", json::array({json{{"name", "gm"},
                                                                 {"compat_addon_name", "@gm"},
                                                                 {"compat_addon_url", "http://x"}}})}});
    Mod a;
    a.foldername = "@A";
    Mod b = full_mod();
    // Added in two calls, so the two mods are expected in call order.
    s.add_mods({a});
    s.add_mods({b});
    s.selected = true;
    return s;
}

// The text form leaves the password out and puts each mod on an indented line. Without mods,
// battleye or background it closes on one line, with None for the absent values and a string
// teamspeak printed bare.
TEST(ServerRecord, TextFormNeverShowsThePassword) {
    Server s = full_server();
    const auto text = s.to_string();
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text, "<Server: Name: Main, IP: 10.0.0.1, Port: 2302, Battleye: False, Teamspeak: "
                    "['ts3server://a', 'ts3server://b'], Background: http://h/bg.png\n    " +
                        s.mods[0].to_string() + "\n    " + s.mods[1].to_string() + "\n>");
    s.set_mods({});
    s.battleye.reset();
    s.teamspeak = "ts3server://one";
    s.background.reset();
    EXPECT_EQ(fmt::format("{}", s), "<Server: Name: Main, IP: 10.0.0.1, Port: 2302, Battleye: None, "
                                    "Teamspeak: ts3server://one, Background: None>");
}

// Unlike the text form, JSON keeps the password. The third row checks that a null battleye from
// the entry also survives the round trip.
TEST(ServerRecord, JsonRoundTripGivesAnEqualCopy) {
    const Server rows[] = {Server{}, full_server(),
                           Server::fromDict(json{{"name", "N"}, {"ip", "i"}, {"port", "1"}, {"battleye", nullptr}})};
    for (const auto& server : rows) {
        const json message = server;
        const Server copy = json::parse(message.dump()).get<Server>();
        EXPECT_EQ(copy, server) << server.to_string();
    }
    EXPECT_EQ(json(full_server()).get<Server>().password, std::optional<std::string>("hunter2"))
        << "the password travels to the task that starts the game";
}

}  // namespace
}  // namespace zv::sync
