// The pure parts of the game launch: word splitting, launch options, checks
// of the server's values, mod paths, creator DLCs, TeamSpeak links, Steam's
// library file and INI values.
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "third_party/launch.h"
#include "third_party/steam.h"
#include "third_party/teamspeak.h"
#include "utils/data/settings.h"

namespace fs = std::filesystem;
using namespace zv::third_party;

namespace {

using Words = std::vector<std::string>;

TEST(SplitShellWords, SplitsLikeAPosixShell) {
    struct Row {
        const char* input;
        Words words;
    };
    const Row rows[] = {
        {"", {}},
        {"   \t ", {}},
        {"-world=empty '-profiles=C:\\My Profiles'", {"-world=empty", "-profiles=C:\\My Profiles"}},
        {"a  b\tc", {"a", "b", "c"}},
        {R"("a \"b\" \\ \x")", {R"(a "b" \ \x)"}},
        {R"(C:\\Games\\x a\ b)", {R"(C:\Games\x)", "a b"}},
        {"ab'c d'\"e f\"g", {"abc de fg"}},
        {"''", {""}},
        {"-name=Žluťoučký кот", {"-name=Žluťoučký", "кот"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(split_shell_words(row.input), row.words) << row.input;
    }
}

TEST(SplitShellWords, RefusesUnbalancedQuotesAndATrailingBackslash) {
    // An unclosed single or double quote (in the third input the closing quote is escaped) and a
    // trailing backslash are each refused.
    for (const char* input : {"'abc", "\"abc", "a \"b\\\"", "abc\\"}) {
        EXPECT_THROW(split_shell_words(input), PrepareParametersException) << input;
    }
}

class Parameters : public ::testing::Test {
protected:
    zv::data::Model settings{zv::data::settings_fields()};
};

// Defaults produce only -noPause; an allocator of Auto in any letter case adds no -malloc; each
// value switch such as -name or -unit needs its _enabled flag; the additional parameters are split
// into words and appended last.
TEST_F(Parameters, FollowTheSettingsInTheirFixedOrder) {
    struct Row {
        const char* name;
        nlohmann::json changes;
        Words expected;
    };
    const Row rows[] = {
        {"defaults", nlohmann::json::object(), {"-noPause"}},
        {"allocator Auto in any case", {{"arma_allocator", "aUTO"}}, {"-noPause"}},
        {"everything",
         {{"arma_execMode", "64bit"},
          {"arma_allocator", "tbb4malloc_bi"},
          {"arma_name", "Ghost"},
          {"arma_name_enabled", true},
          {"arma_showScriptErrors", true},
          {"arma_noLogs", true},
          {"arma_enableHT", true},
          {"arma_window", true},
          {"arma_checkSignatures", true},
          {"arma_filePatching", true},
          {"arma_unit", "42"},
          {"arma_unit_enabled", true},
          {"arma_exThreads", "0"},
          {"arma_exThreads_enabled", true},
          {"arma_hugePages", true},
          {"arma_additionalParameters", "-world=empty '-profiles=C:\\My Profiles'"},
          {"arma_additionalParameters_enabled", true}},
         {"-win64", "-malloc=tbb4malloc_bi", "-name=Ghost", "-showScriptErrors", "-noPause", "-noLogs", "-enableHT",
          "-window", "-checkSignatures", "-filePatching", "-unit=42", "-exThreads=0", "-hugepages", "-world=empty",
          "-profiles=C:\\My Profiles"}},
        {"32bit, values without their switch",
         {{"arma_execMode", "32bit"},
          {"arma_noPause", false},
          {"arma_name", "Ghost"},
          {"arma_additionalParameters", "-x"}},
         {"-win32"}},
    };
    for (const auto& row : rows) {
        // A fresh model for each row, so changes made for one row cannot leak into the next.
        zv::data::Model s{zv::data::settings_fields()};
        for (const auto& [key, value] : row.changes.items()) {
            s.set(key, value);
        }
        EXPECT_EQ(create_game_parameters(s), row.expected) << row.name;
    }
}

TEST_F(Parameters, UnbalancedAdditionalParametersAreRefused) {
    settings.set("arma_additionalParameters", "-profiles='C:\\x");
    settings.set("arma_additionalParameters_enabled", true);
    // try/catch instead of EXPECT_THROW so the exception's message can be checked.
    try {
        create_game_parameters(settings);
        FAIL() << "no failure";
    } catch (const PrepareParametersException& e) {
        EXPECT_NE(std::string(e.what()).find("a quote is not closed"), std::string::npos);
    }
}

// The mission file is passed only when it is enabled and the file exists; a path to a file that is
// gone gives no parameter.
TEST_F(Parameters, MissionFileOnlyWhenEnabledAndPresent) {
    zv::test::Sandbox box;
    const auto mission = box.write("m.Altis/mission.sqm", "x");
    settings.set("arma_mission_file", mission.string());
    EXPECT_FALSE(get_mission_file_parameter(settings));
    settings.set("arma_mission_file_enabled", true);
    EXPECT_EQ(get_mission_file_parameter(settings), mission.string());
    settings.set("arma_mission_file", (box / "gone.sqm").string());
    EXPECT_FALSE(get_mission_file_parameter(settings));
}

// Addresses may be IPv4, IPv6 or host names with dots and hyphens; empty values, a leading dash,
// spaces, ';', '/' and a newline are refused, so no server value can add a launch option of its
// own.
TEST(ServerValues, OnlyWellFormedValuesPass) {
    struct Row {
        const char* value;
        bool ok;
    };
    const Row addresses[] = {{"127.0.0.1", true},       {"arma.example.org", true}, {"2001:db8::1", true},
                             {"a-b.c", true},           {"", false},                {"-mod=C:\\x", false},
                             {"1.2.3.4 -mod=x", false}, {"host;x", false},          {"a/b", false},
                             {"host\n", false}};
    for (const auto& row : addresses) {
        if (row.ok) {
            EXPECT_NO_THROW(check_server_address(row.value)) << row.value;
        } else {
            EXPECT_THROW(check_server_address(row.value), PrepareParametersException) << row.value;
        }
    }
    // Ports must be plain digits in 1..65535: zero, 65536, empty, inner spaces, a sign or a suffix
    // are refused.
    const Row ports[] = {{"2302", true}, {"1", true},  {"65535", true}, {"0", false},
                         {"65536", false}, {"", false}, {"23 02", false}, {"-1", false}, {"2302x", false}};
    for (const auto& row : ports) {
        if (row.ok) {
            EXPECT_NO_THROW(check_server_port(row.value)) << row.value;
        } else {
            EXPECT_THROW(check_server_port(row.value), PrepareParametersException) << row.value;
        }
    }
    EXPECT_NO_THROW(check_server_password("s3cr3t with space!"));
    // Quotes, newlines and tabs make a password refused, and the error message must not contain
    // the password.
    for (const char* bad : {"a\"b", "a\nb", "a\tb"}) {
        try {
            check_server_password(bad);
            ADD_FAILURE() << "accepted";
        } catch (const PrepareParametersException& e) {
            EXPECT_EQ(std::string(e.what()).find(bad), std::string::npos) << "the password shows in the message";
        }
    }
    // Mod and DLC folder names must be a single plain name: parent references, absolute or drive
    // paths, ';' and ',' separators, empty names and backslashes are refused.
    const Row names[] = {{"@ace", true},     {"gm", true},        {"..", false},   {"../x", false},
                         {"C:\\x", false},   {"/abs", false},     {"a;b", false},  {"", false},
                         {"a,b", false},     {"-mod=x\\y", false}};
    for (const auto& row : names) {
        if (row.ok) {
            EXPECT_NO_THROW(check_directory_name(row.value, "A mod")) << row.value;
        } else {
            EXPECT_THROW(check_directory_name(row.value, "A mod"), PrepareParametersException) << row.value;
        }
    }
}

TEST(ModPaths, DuplicatesArePassedOnceKeepingTheFirst) {
    const fs::path dir = "/mods";
    // Duplicates are compared ignoring case: @a repeats @A and @B repeats @b, so the first
    // spelling of each is kept, in the order given.
    EXPECT_EQ(mod_paths(dir, {"@A", "@b", "@a", "@B", "@c"}),
              (Words{"/mods/@A", "/mods/@b", "/mods/@c"}));
    EXPECT_THROW(mod_paths(dir, {"@A", "../../etc"}), PrepareParametersException);
}

// gm is found as a folder named after the DLC and vn through its compatibility mod under
// !workshop; the found paths come before the given mods in reverse list order, and a DLC with
// neither folder is reported missing.
TEST(Cdlcs, OwnedDlcsComeFirstInReverseOrderAndMissingOnesAreListed) {
    zv::test::Sandbox box;
    fs::create_directories(box / "gm");
    fs::create_directories(box / "!workshop" / "@CUP_compat");
    const std::vector<Cdlc> cdlcs{{"gm", "@gm_compat", "https://steamcommunity.com/x"},
                                  {"vn", "@CUP_compat", "https://y"}};
    const auto result = add_cdlcs(box.path(), cdlcs, {"/mods/@A"});
    EXPECT_TRUE(result.missing.empty());
    EXPECT_EQ(result.paths, (Words{(box / "!workshop" / "@CUP_compat").string(), (box / "gm").string(), "/mods/@A"}));

    const auto missing = add_cdlcs(box.path(), {{"ws", "@ws_compat", "https://w"}}, {});
    ASSERT_EQ(missing.missing.size(), 1U);
    EXPECT_THROW(add_cdlcs(box.path(), {{"../x", "", ""}}, {}), PrepareParametersException);
}

TEST(Cdlcs, PopupTakesOnlySafeLinksAndNoMarkupFromTheServer) {
    const std::string text = missing_cdlcs_message({{"ws", "@ws_compat", "https://steamcommunity.com/id=1"},
                                                    {"a", "[b]x[/b]", "steam://url/x"},
                                                    {"b", "@evil", "file:///C:/Windows/calc.exe"},
                                                    {"c", "@unc", "\\\\host\\share\\x.exe"}});
    EXPECT_EQ(text,
              "You must at least have the compatibility addons subscribed on Steam Workshop:\n"
              "\n[u][color=3399ff][ref=https://steamcommunity.com/id=1]@ws_compat[/ref][/color][/u]"
              "\n[u][color=3399ff][ref=steam://url/x](b)x(/b)[/ref][/color][/u]"
              "\n@evil"
              "\n@unc");
}

// Everything but unreserved characters is percent-encoded byte by byte (ž is the UTF-8 bytes C5
// BE); a valid escape such as %20 is kept, while a '%' not followed by two hex digits becomes %25.
TEST(TeamspeakLink, EncodesEverythingButSafeCharacters) {
    struct Row {
        const char* address;
        const char* link;
    };
    const Row rows[] = {
        {"10.1.2.3:9987", "ts3server://10.1.2.3:9987"},
        {"ts.example.org?port=1&x", "ts3server://ts.example.org%3Fport%3D1%26x"},
        {"a b/c", "ts3server://a%20b%2Fc"},
        {"a%20b", "ts3server://a%20b"},
        {"ž", "ts3server://%C5%BE"},
        {"%zz", "ts3server://%25zz"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(teamspeak::teamspeak_link(row.address), row.link) << row.address;
    }
}

// An address without a port counts as port 9987, and host names are resolved, so localhost matches
// 127.0.0.1.
TEST(TeamspeakServers, SameServerComparesHostAndPort) {
    EXPECT_TRUE(teamspeak::same_server("127.0.0.1", "127.0.0.1", std::string("9987")));
    EXPECT_TRUE(teamspeak::same_server("127.0.0.1:9988", "127.0.0.1", std::string("9988")));
    EXPECT_FALSE(teamspeak::same_server("127.0.0.1:9988", "127.0.0.1", std::string("9987")));
    EXPECT_FALSE(teamspeak::same_server("127.0.0.1", "127.0.0.2", std::string("9987")));
    EXPECT_TRUE(teamspeak::same_server("localhost:9987", "127.0.0.1", std::string("9987")));
}

// Entries with non-numeric keys, a numbered key followed by a bare string instead of a value or
// block, and paths that are not valid UTF-8 are dropped; old flat entries and nested path entries
// are kept in file order, not key order.
TEST(SteamLibraries, ReadsOldAndNestedForms) {
    const std::string vdf =
        "\"LibraryFolders\"\n{\n"
        "\t\"TimeNextStatsReport\"\t\t\"1234\"\n"
        "\t\"1\"\t\t\"D:\\\\Steam Library\"\n"
        "\t\"2\"\n\t\"E:\\\\Lonely\"\n"
        "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t\t\"label\"\t\t\"\"\n\t}\n"
        "\t\"3\"\t\t\"bad \xff\xfe\"\n"
        "}\n";
    const auto libraries = steam::parse_library_folders(vdf);
    ASSERT_EQ(libraries.size(), 2U);
    EXPECT_EQ(libraries[0], fs::path("D:\\Steam Library"));
    EXPECT_EQ(libraries[1], fs::path("C:\\Program Files (x86)\\Steam"));
}

// A leading UTF-8 byte order mark, comment lines and letter case of keys are ignored; spaces
// around the value are trimmed; a key without '=' gives an empty value; a key outside the asked
// section is not found.
TEST(Ini, FindsTheKeyInItsSectionIgnoringCase) {
    const std::string ini = "\xEF\xBB\xBF[Other]\napi_key=WRONG\n[General]\n; comment\nPort = 25639\n"
                            "API_KEY = ABCD-1234 \nempty\n";
    EXPECT_EQ(teamspeak::ini_value(ini, "General", "api_key"), "ABCD-1234");
    EXPECT_EQ(teamspeak::ini_value(ini, "General", "empty"), "");
    EXPECT_FALSE(teamspeak::ini_value(ini, "General", "missing"));
    EXPECT_FALSE(teamspeak::ini_value("api_key=x\n", "General", "api_key"));
}

}  // namespace
