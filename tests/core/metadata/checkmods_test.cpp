// The "checkmods" task: records built from an accepted document.
#include "sync/metadata_tasks.h"

#include <gtest/gtest.h>

#include "core/metadata/task_runner.h"
#include "support/sandbox.h"
#include "utils/devmode.h"

namespace zv::sync {
namespace {

using nlohmann::json;

const std::string prefix = "http://master.test/torrents/";

// The timestamp is "<date>_<seconds>"; the part after the underscore is read as epoch seconds, as
// checked for @Base. full_name is left out when empty so its absence can be tested.
json mod_entry(const std::string& folder, const std::string& full_name = "", bool optional = false) {
    json entry{{"foldername", folder}, {"torrent-timestamp", "2024-01-08_1704738744"}, {"optional", optional}};
    if (!full_name.empty()) {
        entry["full_name"] = full_name;
    }
    return entry;
}

json server_entry(const std::string& name, json mods = json::array()) {
    // ip and port are strings here, as in the documents the task accepts.
    return json{{"name", name}, {"ip", "10.0.0.1"}, {"port", "2302"}, {"mods", std::move(mods)}};
}

json full_document() {
    // Holds a launcher, one required and one optional base mod, server Alpha with a base mod, an
    // optional server mod and battleye false, an empty server Beta, and a top-level torrent_url
    // key that is expected to be ignored.
    return json{
        {"protocol", "1.0"},
        {"launcher", json{{"foldername", "@Launcher"}, {"torrent-timestamp", "2024-01-01_1704067200"},
                          {"version", "1.22.0"}}},
        {"mods", json::array({mod_entry("@Base", "Base mod"), mod_entry("@Opt", "Optional mod", true)})},
        {"servers",
         json::array({
             [] {
                 auto s = server_entry("Alpha", json::array({mod_entry("@Base"), mod_entry("@ServerOpt", "", true)}));
                 s["battleye"] = false;
                 s["teamspeak"] = "ts3server://alpha";
                 s["password"] = "pw";
                 return s;
             }(),
             server_entry("Beta"),
         })},
        {"teamspeak", json::array({"ts3server://top"})},
        {"battleye", true},
        {"torrent_url", "ignored"},
    };
}

class CheckMods : public ::testing::Test {
protected:
    // Each test starts with the test launcher domain, and the destructor restores the default dev
    // mode so later tests see default addresses.
    CheckMods() { set_devmode_for_tests(DevMode(json{{"launcher_domain", "master.test/"}})); }
    ~CheckMods() override { set_devmode_for_tests(DevMode()); }

    test::TaskMessages check(const json& document, const std::vector<std::string>& selected = {}) {
        return test::run_task("checkmods", [&](para::ConnectionWrapper& c) {
            // Mods go under box/mods and the launcher under box/base; neither directory exists
            // beforehand.
            _prepare_and_check(c, box_ / "mods", box_ / "base", document, selected);
        });
    }

    test::Sandbox box_;
};

TEST_F(CheckMods, BuildsEveryRecordAndDecidesCompleteness) {
    // Only @ServerOpt is named as selected, so @Opt, the optional base mod, stays unselected.
    const auto run = check(full_document(), {"@ServerOpt"});
    ASSERT_EQ(run.final_status(), "resolve");
    // Exactly two messages: the "Checking mods" progress message and the final resolve.
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0]["data"]["msg"], "Checking mods");
    const auto& data = run.final_data();
    EXPECT_EQ(data["msg"], "Checking mods finished");

    const auto launcher = data["launcher"].get<Mod>();
    EXPECT_TRUE(launcher.is_launcher);
    EXPECT_EQ(launcher.parent_location, box_ / "base");
    EXPECT_EQ(launcher.version, "1.22.0");
    // The address is prefix + folder + "-" + timestamp + ".torrent".
    EXPECT_EQ(launcher.torrent_url, prefix + "@Launcher-2024-01-01_1704067200.torrent");
    EXPECT_TRUE(launcher.up_to_date.has_value()) << "completeness is decided in the task";

    const auto mods = data["mods"].get<std::vector<Mod>>();
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0].foldername, "@Base");
    EXPECT_EQ(mods[0].full_name, "Base mod");
    EXPECT_EQ(mods[0].parent_location, box_ / "mods");
    EXPECT_EQ(mods[0].torrent_url, prefix + "@Base-2024-01-08_1704738744.torrent");
    EXPECT_EQ(mods[0].torrent_timestamp->time_since_epoch(), std::chrono::seconds(1704738744));
    EXPECT_FALSE(mods[1].selected);
    for (const auto& mod : mods) {
        EXPECT_TRUE(mod.up_to_date.has_value()) << mod.foldername;
    }

    const auto servers = data["servers"].get<std::vector<Server>>();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, "Alpha");
    EXPECT_EQ(servers[0].battleye, std::optional<bool>(false)) << "false stays false";
    EXPECT_EQ(servers[0].teamspeak, "ts3server://alpha");
    EXPECT_EQ(servers[0].password, std::optional<std::string>("pw"));
    ASSERT_EQ(servers[0].mods.size(), 2u);
    // A server mod without full_name is given "Unknown Mod".
    EXPECT_EQ(servers[0].mods[0].full_name, "Unknown Mod");
    EXPECT_TRUE(servers[0].mods[1].selected);
    EXPECT_TRUE(servers[0].mods[1].up_to_date.has_value());
    // battleye absent on a server stays empty, while an explicit false is kept as false.
    EXPECT_FALSE(servers[1].battleye.has_value()) << "absent: the top-level choice applies";
    EXPECT_TRUE(servers[1].teamspeak.is_null());

    EXPECT_EQ(data["teamspeak"], json::array({"ts3server://top"}));
    EXPECT_EQ(data["battleye"], true);
}

TEST_F(CheckMods, WithoutLauncherOrTopLevelChoicesGivesNulls) {
    // No launcher, base mods, teamspeak or battleye; each absent top-level value comes back as
    // null or an empty list.
    json doc{{"servers", json::array({server_entry("Only", json::array({mod_entry("@S", "", true)}))})}};
    const auto run = check(doc, {"@S"});
    ASSERT_EQ(run.final_status(), "resolve");
    const auto& data = run.final_data();
    EXPECT_TRUE(data["launcher"].is_null());
    EXPECT_EQ(data["mods"], json::array());
    EXPECT_TRUE(data["teamspeak"].is_null());
    EXPECT_TRUE(data["battleye"].is_null());
    EXPECT_TRUE(data["servers"][0]["mods"][0]["selected"]) << "server mods are selected without base mods";
}

TEST_F(CheckMods, DeveloperFilterKeepsMatchingModsAndTheLauncher) {
    // The filter keeps @a1 and @a2 and drops @b1, @b2 and both of Alpha's mods. The launcher stays
    // although its full name was changed to one the filter would not keep.
    set_devmode_for_tests(DevMode(json{{"launcher_domain", "master.test/"}, {"mods_filter", json::array({"@A"})}}));
    json doc = full_document();
    doc["launcher"]["full_name"] = "Beta launcher";
    doc["mods"] = json::array({mod_entry("@a1", "@Alpha"), mod_entry("@b1", "Beta")});
    doc["servers"][1]["mods"] = json::array({mod_entry("@b2", "Beta"), mod_entry("@a2", "@Alpha two")});
    const auto run = check(doc);
    ASSERT_EQ(run.final_status(), "resolve");
    const auto& data = run.final_data();
    ASSERT_EQ(data["mods"].size(), 1u);
    EXPECT_EQ(data["mods"][0]["foldername"], "@a1");
    EXPECT_EQ(data["servers"][0]["mods"].size(), 0u);
    ASSERT_EQ(data["servers"][1]["mods"].size(), 1u);
    EXPECT_EQ(data["servers"][1]["mods"][0]["foldername"], "@a2");
    EXPECT_EQ(data["launcher"]["foldername"], "@Launcher");
}

TEST_F(CheckMods, RejectsDocumentsWithoutServersOrServerFields) {
    const std::string ending = "\nContact the master server owner!";
    struct Row {
        const char* what;
        json servers;  // null: key absent
        std::string msg;
    };
    // Builds a one-server list with one required field removed.
    auto without = [](const char* field) {
        json s = server_entry("S");
        s.erase(field);
        return json::array({s});
    };
    // Both ip and port are removed; the message must name ip, so ip is checked first.
    json no_ip_no_port = server_entry("S");
    no_ip_no_port.erase("ip");
    no_ip_no_port.erase("port");
    const Row rows[] = {
        {"absent", nullptr, "No servers present in the metadata!" + ending},
        {"empty", json::array(), "No servers present in the metadata!" + ending},
        {"no name", without("name"), "The server is missing the name field in the metadata!" + ending},
        {"no ip", without("ip"), "The server is missing the ip field in the metadata!" + ending},
        {"no port", without("port"), "The server is missing the port field in the metadata!" + ending},
        {"ip tested before port", json::array({no_ip_no_port}),
         "The server is missing the ip field in the metadata!" + ending},
    };
    for (const auto& row : rows) {
        json doc{{"mods", json::array({mod_entry("@A")})}};
        if (!row.servers.is_null()) {
            doc["servers"] = row.servers;
        }
        const auto run = check(doc);
        // A reject must be the only message: no "Checking mods" before it and nothing after.
        ASSERT_EQ(run.messages.size(), 1u) << row.what << ": one reject, no progress, nothing after";
        EXPECT_EQ(run.final_status(), "reject") << row.what;
        EXPECT_EQ(run.final_data(), json({{"msg", row.msg}})) << row.what;
    }
}

TEST_F(CheckMods, RefusesUnsafeFolderNamesBeforeAnyCheck) {
    struct Row {
        const char* where;
        const char* folder;
    };
    // Path parts, separators, drive letters, empty and dot names, trailing dots or spaces, device
    // names and reserved characters, placed in base mods, server mods and the launcher.
    const Row rows[] = {
        {"mods", ".."},   {"mods", "a/b"},     {"mods", "a\\b"}, {"mods", "c:x"},
        {"mods", ""},     {"mods", "."},       {"server", ".."}, {"server", "../../etc"},
        {"launcher", "C:\\Windows"}, {"launcher", ".."},
        {"mods", "@Mod."}, {"server", "@Mod "}, {"mods", "CON"}, {"server", "lpt1.pbo"}, {"launcher", "a?b"},
    };
    for (const auto& row : rows) {
        json doc = full_document();
        const std::string where = row.where;
        if (where == "mods") {
            doc["mods"].push_back(mod_entry(row.folder));
        } else if (where == "server") {
            doc["servers"][1]["mods"].push_back(mod_entry(row.folder));
        } else {
            doc["launcher"]["foldername"] = row.folder;
        }
        const auto run = check(doc);
        ASSERT_EQ(run.messages.size(), 1u) << row.folder << ": refused before \"Checking mods\"";
        EXPECT_EQ(run.final_status(), "reject");
        const auto msg = run.final_data().value("msg", "");
        // The refused name appears in quotes in the message.
        EXPECT_NE(msg.find("\"" + std::string(row.folder) + "\""), std::string::npos) << msg;
        EXPECT_NE(msg.find("Contact the master server owner"), std::string::npos) << msg;
        // Nothing may be created under the sandbox; the check comes before any directory work.
        EXPECT_FALSE(std::filesystem::exists(box_ / "mods")) << "no directory touched";
        EXPECT_FALSE(std::filesystem::exists(box_ / "base"));
    }
}

// Names that Windows refuses, or opens as another name ("@Mod." and "@Mod "
// are "@Mod"; "CON.pbo" is the console), so that two entries could share
// one directory.
TEST(FolderNames, SafeOnlyWhenWindowsKeepsTheNameAsItIs) {
    struct Row {
        std::string name;
        bool safe;
    };
    // A name is safe when it is none of the dot names, has no trailing dot or space, no reserved
    // or control character and no NUL, and its part before the first dot is not a device name. So
    // "CONSOLE", "COM10" and "@NUL" pass, while "COM1", "NUL.txt" and "CONIN$" do not.
    const Row rows[] = {
        {"@Mod", true},           {"@Mod with spaces", true}, {"@Mod.v2", true},     {"@\u00c4rger \u65e5\u672c", true},
        {"CONSOLE", true},        {"COM10", true},            {"@NUL", true},        {"LPT", true},
        {"...", false},           {"@Mod.", false},           {"@Mod ", false},      {"@Mod...", false},
        {"CON", false},           {"con", false},             {"NUL.txt", false},    {"Aux .pbo", false},
        {"prn.tar.gz", false},    {"COM1", false},            {"com0", false},       {"LPT9.x", false},
        {"COM\u00b9", false},      {"CONIN$", false},          {"conout$.log", false},
        {"a<b", false},           {"a>b", false},             {"a\"b", false},      {"a|b", false},
        {"a?b", false},           {"a*b", false},             {"a:b", false},        {"a/b", false},
        {"a\\b", false},          {"a\tb", false},             {"a\x1f" "b", false},   {std::string("a\0b", 3), false},
        {"", false},              {".", false},               {"..", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_safe_foldername(row.name), row.safe) << row.name;
    }
}

TEST_F(CheckMods, EntriesSharingADirectoryMustBeTheSameMod) {
    // The same folder with another timestamp, hence another torrent address.
    auto stamped = [](const std::string& folder, const std::string& stamp) {
        json entry = mod_entry(folder);
        entry["torrent-timestamp"] = stamp;
        return entry;
    };
    const std::string stamp = "2024-01-08_1704738744";
    const std::string later = "2024-02-01_1706745600";
    struct Row {
        const char* what;
        json base;      // base mods
        json server;    // the second server's mods
        const char* launcher;  // launcher folder name
        const char* clash;     // the second folder name named in the reject, or null: accepted
    };
    // Identical entries are one mod and are accepted. "@cba" and "@CBA" with the same stamp still
    // clash, because their torrent files are named after the folder
    // ("@CBA-2024-01-08_1704738744.torrent" against "@cba-..."). The launcher lives under the base
    // directory, so "@cba" there does not clash.
    const Row rows[] = {
        {"same name and torrent in base and server: one mod", json::array({stamped("@CBA", stamp)}),
         json::array({stamped("@CBA", stamp)}), "@Launcher", nullptr},
        {"same name twice in the base list", json::array({stamped("@CBA", stamp), stamped("@CBA", stamp)}),
         json::array(), "@Launcher", nullptr},
        {"names differing in letter case", json::array({stamped("@CBA", stamp)}),
         json::array({stamped("@cba", stamp)}), "@Launcher", "@cba"},
        {"same name, another torrent", json::array({stamped("@CBA", stamp)}),
         json::array({stamped("@CBA", later)}), "@Launcher", "@CBA"},
        {"the launcher lives in another directory", json::array({stamped("@CBA", stamp)}), json::array(), "@cba",
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        json doc = full_document();
        doc["mods"] = row.base;
        doc["servers"][1]["mods"] = row.server;
        doc["launcher"]["foldername"] = row.launcher;
        const auto run = check(doc);
        if (row.clash == nullptr) {
            EXPECT_EQ(run.final_status(), "resolve");
            continue;
        }
        ASSERT_EQ(run.messages.size(), 1u) << "refused before \"Checking mods\"";
        EXPECT_EQ(run.final_status(), "reject");
        const auto msg = run.final_data().value("msg", "");
        // The first name seen ("@CBA" from the base list) comes first, then the clashing one.
        EXPECT_EQ(msg, "The mod folder names \"@CBA\" and \"" + std::string(row.clash) +
                           "\" in the metadata name the same directory with different torrents!\n"
                           "Contact the master server owner!");
        EXPECT_FALSE(std::filesystem::exists(box_ / "mods")) << "no directory touched";
    }
}

TEST_F(CheckMods, MalformedEntriesEscapeToTheCatchAll) {
    struct Row {
        const char* what;
        json document;
    };
    auto with_mod = [](json entry) {
        json doc = full_document();
        doc["mods"].push_back(std::move(entry));
        return doc;
    };
    json no_folder = mod_entry("@X");
    no_folder.erase("foldername");
    json no_ts = mod_entry("@X");
    no_ts.erase("torrent-timestamp");
    json bad_ts = mod_entry("@X");
    // No underscore, so no seconds part can be taken from the timestamp.
    bad_ts["torrent-timestamp"] = "2024-01-08";
    json server_not_object = full_document();
    server_not_object["servers"].push_back("Gamma");
    json name_not_text = full_document();
    name_not_text["servers"][0]["name"] = 5;
    const Row rows[] = {
        {"no foldername", with_mod(no_folder)},
        {"no timestamp", with_mod(no_ts)},
        {"timestamp without underscore", with_mod(bad_ts)},
        {"mod entry not an object", with_mod(json::array({1}))},
        {"mods not a list", [] { json d = full_document(); d["mods"] = "@A"; return d; }()},
        {"server entry not an object", server_not_object},
        {"server name not text", name_not_text},
        {"document not an object", json::array({1, 2})},
        {"optional not a flag", with_mod(json{{"foldername", "@Y"}, {"torrent-timestamp", "x_1"}, {"optional", "no"}})},
    };
    for (const auto& row : rows) {
        const auto run = check(row.document);
        EXPECT_TRUE(run.escaped) << row.what;
        // An escaped failure gives neither resolve nor reject; it is left to the task runner's
        // catch-all.
        EXPECT_EQ(run.data_of("resolve").size() + run.data_of("reject").size(), 0u) << row.what;
    }
}

TEST(TorrentAddress, NamesAndPrefixesFollowTheConfiguration) {
    struct Row {
        const char* folder;
        const char* timestamp;
        const char* file;
    };
    const Row rows[] = {
        {"@Mod", "2024-01-08_1704738744", "@Mod-2024-01-08_1704738744.torrent"},
        {"@My Mod", "2023-11-02_1698957198", "@My Mod-2023-11-02_1698957198.torrent"},
        {"Launcher", "1999-01-01_1", "Launcher-1999-01-01_1.torrent"},
    };
    for (const auto& row : rows) {
        // Folder and timestamp are joined with "-", and spaces in the folder are kept.
        EXPECT_EQ(torrent_file_name(row.folder, row.timestamp), row.file);
    }

    // The default dev mode gives the built-in domain, with "torrents/" and "metadata.json"
    // appended.
    set_devmode_for_tests(DevMode());
    EXPECT_EQ(_torrent_url_base(), "http://launcher.zorvane.example/torrents/");
    EXPECT_EQ(metadata_url(), "http://launcher.zorvane.example/metadata.json");
    EXPECT_EQ(configured_domain(), "launcher.zorvane.example/");
    // With both paths overridden, the base is domain + torrents_path + "/" and the metadata
    // address is domain + metadata_path.
    set_devmode_for_tests(DevMode(json{{"launcher_domain", "127.0.0.1:8080/m/"},
                                       {"metadata_path", "meta.json"},
                                       {"torrents_path", "t"}}));
    EXPECT_EQ(_torrent_url_base(), "http://127.0.0.1:8080/m/t/");
    EXPECT_EQ(metadata_url(), "http://127.0.0.1:8080/m/meta.json");
    const Mod mod = convert_metadata_to_mod(mod_entry("@My Mod"), _torrent_url_base());
    EXPECT_EQ(mod.torrent_url, "http://127.0.0.1:8080/m/t/@My Mod-2024-01-08_1704738744.torrent")
        << "stored unencoded";
    set_devmode_for_tests(DevMode());
}

TEST(Protocol, AcceptsOnlyProtocolsUpToOurs) {
    struct Row {
        json protocol;  // null: absent
        bool supported;
    };
    // Versions up to and including 1.0 pass, whether written with one part or two. Three parts,
    // anything higher, empty, absent, or a suffix after the number all fail.
    const Row rows[] = {{"1.0", true}, {"1", true},   {"0.9", true},  {"1.0.0", false},
                        {"1.1", false}, {"2", false}, {"", false},    {nullptr, false},
                        {"1.0rc1", false}};
    for (const auto& row : rows) {
        json doc = json::object();
        if (!row.protocol.is_null()) {
            doc["protocol"] = row.protocol;
        }
        EXPECT_EQ(protocol_supported(doc), row.supported) << row.protocol;
    }
    // A number in place of the protocol string, or a document that is not an object, throws
    // invalid_argument rather than returning false.
    EXPECT_THROW(protocol_supported(json{{"protocol", 1.0}}), std::invalid_argument);
    EXPECT_THROW(protocol_supported(json::array()), std::invalid_argument);
}

TEST(Refresh, TableOfValues) {
    struct Row {
        json refresh;
        int seconds;
    };
    // Absent, unparsable, or below 10 gives 600. Values from 10 up are kept, fractions dropped
    // (30.7 gives 30), and numeric strings parsed. Anything above 86400 is clamped to 86400, while
    // huge negative values fall back to 600.
    const Row rows[] = {{nullptr, 600}, {5, 600},     {9, 600},     {10, 10},    {30, 30},   {"30", 30},
                        {"abc", 600},   {"5", 600},   {-1, 600},    {30.7, 30}, {json::array(), 600},
                        // Beyond what a timer holds: clamped to one day.
                        {86400, 86400}, {86401, 86400}, {3000000, 86400}, {2147484, 86400}, {1e300, 86400},
                        {std::uint64_t(1) << 40, 86400}, {"3000000", 86400}, {"99999999999999999999", 86400},
                        {-1e300, 600}, {"-99999999999999999999", 600}};
    for (const auto& row : rows) {
        // Each row gets a fresh document with a valid protocol, so only "refresh" varies.
        json doc{{"protocol", "1.0"}};
        if (!row.refresh.is_null()) {
            doc["refresh"] = row.refresh;
        }
        EXPECT_EQ(refresh_seconds(doc), row.seconds) << row.refresh;
    }
}

}  // namespace
}  // namespace zv::sync
