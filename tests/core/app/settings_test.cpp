// Settings, Model and JsonStore against real files in a sandbox. The
// credential store is the real platform one pointed at a session bus that
// does not exist, i.e. an unreachable store (the store itself is exercised
// with a real Secret Service in credential_store_itest.cpp).
#include "utils/data/settings.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "launcher_config/launcher_config.h"
#include "support/sandbox.h"

namespace zv::data {
namespace {

namespace fs = std::filesystem;

// One recorded message_box call, kept so a test can check the exact title and text the player
// would have been shown.
struct BoxCall {
    std::string title;
    std::string text;
};

// Each test gets a fresh sandbox directory and a list of recorded boxes; the launcher folder and
// config file are derived from the sandbox, so no test touches another's files.
class SettingsTest : public ::testing::Test {
protected:
    // setenv with overwrite 1 replaces any value from the outer environment, so Settings finds its
    // folder under the sandbox and its credential store behind a bus socket that does not exist.
    void SetUp() override {
        setenv("LOCALAPPDATA", box.path().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
    }

    // The box handler only appends to `boxes`, so nothing blocks on a window; it captures `this`,
    // and every Settings built in one test appends to the same vector, which is why tests clear it
    // between steps.
    SettingsServices services() {
        SettingsServices s;
        s.message_box = [this](const std::string& title, const std::string& text) {
            boxes.push_back({title, text});
        };
        return s;
    }

    // Mirrors where Settings keeps its file: LOCALAPPDATA, then "Zorvane Launcher", then
    // config.json.
    fs::path launcher_dir() const { return box / "Zorvane Launcher"; }
    fs::path config() const { return launcher_dir() / "config.json"; }

    test::Sandbox box;
    std::vector<BoxCall> boxes;
};

// Puts '\r' before every '\n', e.g. "a\nb" becomes "a\r\nb"; input that already has CR LF would
// get a second '\r', so it must use bare '\n'.
std::string crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again; e.g. "@" to "@@" on "a@b" gives "a@@b".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Bare file names in directory_iterator order, which is unspecified; callers compare against one
// name or sort the result.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename());
    }
    return out;
}

TEST_F(SettingsTest, FirstChangeWritesEverySavedFieldInTheExactLayout) {
    Settings settings({}, services());
    EXPECT_FALSE(fs::exists(config())) << "nothing is written before a change";

    settings.set("selected_optional_mods", Value::array({"@extra", "Zo\u00eb"}));
    settings.set("arma_name", "Zo\u00eb \U0001F600 \"q\"\\");

    // Written independently with Python's json.dumps(indent=4, sort_keys=True,
    // separators=(',', ': ')), line ends turned into CR LF.
    const std::string expected = crlf(R"({
    "arma_additionalParameters": "",
    "arma_additionalParameters_enabled": false,
    "arma_allocator": "Auto",
    "arma_checkSignatures": false,
    "arma_enableHT": false,
    "arma_exThreads": "0",
    "arma_exThreads_enabled": false,
    "arma_execMode": "Auto Detect",
    "arma_filePatching": false,
    "arma_hugePages": false,
    "arma_mission_file": "",
    "arma_mission_file_enabled": false,
    "arma_name": "Zo\u00eb \ud83d\ude00 \"q\"\\",
    "arma_name_enabled": false,
    "arma_noLogs": false,
    "arma_noPause": true,
    "arma_noSound": false,
    "arma_showScriptErrors": false,
    "arma_trackProgram": "TrackIR",
    "arma_trackProgram_enabled": false,
    "arma_unit": "",
    "arma_unit_enabled": false,
    "arma_use_cdlcs": true,
    "arma_window": false,
    "auth_login": "",
    "basedir_change_notice": 0,
    "connect_to_server_on_launch": true,
    "last_custom_background": null,
    "launch_connect_teamspeak": true,
    "launcher_basedir": "@BASE@",
    "launcher_moddir": null,
    "max_download_speed": 0,
    "max_upload_speed": 0,
    "mod_data_cache": null,
    "seeding_type": "while_not_playing",
    "selected_optional_mods": [
        "@extra",
        "Zo\u00eb"
    ],
    "selected_server": false
})");
    // The sandbox path differs on every run, so it is substituted into the expected text; the
    // substitution is raw, which matches only while the path needs no JSON escaping.
    EXPECT_EQ(test::read_file(config()), replace_all(expected, "@BASE@", launcher_dir().string()));
    // Whatever the save writes next to config.json must be gone once set returns.
    EXPECT_EQ(entries(launcher_dir()), std::vector<fs::path>{"config.json"}) << "no temporary file is left";

    // What was written reads back unchanged.
    Settings again({}, services());
    EXPECT_EQ(again.get("arma_name"), "Zo\u00eb \U0001F600 \"q\"\\");
    EXPECT_EQ(again.get("selected_optional_mods"), Value::array({"@extra", "Zo\u00eb"}));
}

// The services here give no game folder, so the mod directory default is the launcher folder plus
// "mods".
TEST_F(SettingsTest, DefaultsFollowTheFieldTable) {
    Settings settings({}, services());
    struct Row {
        const char* key;
        Value expected;
    };
    const Row rows[] = {
        {"use_exception_popup", false},        {"update", false},
        {"basedir_change_notice", 0},          {"mod_data_cache", nullptr},
        {"seeding_type", "while_not_playing"}, {"selected_server", false},
        {"selected_optional_mods", Value::array()}, {"auth_password", ""},
        {"arma_execMode", "Auto Detect"},      {"arma_exThreads", "0"},
        {"arma_trackProgram", "TrackIR"},      {"launcher_basedir", launcher_dir().string()},
        {"launcher_moddir", (launcher_dir() / "mods").string()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(settings.get(row.key), row.expected) << row.key;
    }
    // ASSERT stops the test before front() and back() run on a table of the wrong size; the first
    // and last names pin the table's order.
    ASSERT_EQ(settings.fields().size(), 42u);
    EXPECT_EQ(settings.fields().front().name, "use_exception_popup");
    EXPECT_EQ(settings.fields().back().name, "arma_trackProgram");
    EXPECT_THROW(settings.get("no_such_key"), UnknownKeyError);
    EXPECT_THROW(settings.set("no_such_key", 1), UnknownKeyError);
}

// The bound listener looks at the file while it runs, so an entry for the new value there would
// show the save had already happened.
TEST_F(SettingsTest, OutsideListenersRunBeforeTheSaveAndEqualValuesRaiseNothing) {
    Settings settings({}, services());
    std::vector<std::string> seen;
    settings.bind_on_change([&](const std::string& key, const Value& old_value, const Value& new_value) {
        seen.push_back(key + ":" + old_value.dump() + "->" + new_value.dump());
        // The model's own handler (the save) has not run yet.
        EXPECT_EQ(test::read_file(config()).find("\"" + key + "\": " + new_value.dump()), std::string::npos);
    });
    // 0 equals the default, so no listener runs and no file is created.
    settings.set("max_upload_speed", 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(fs::exists(config())) << "an equal value is not written";

    // set returns the settings, so calls chain; each one raises its own notice and save, in call
    // order.
    settings.set("max_upload_speed", 100).set("seeding_type", "never");
    EXPECT_EQ(seen, (std::vector<std::string>{"max_upload_speed:0->100",
                                              "seeding_type:\"while_not_playing\"->\"never\""}));
    EXPECT_NE(test::read_file(config()).find("\"seeding_type\": \"never\""), std::string::npos);
}

// "blocker" is a regular file, so no directory can be created beneath it. Each key refuses the
// value with its own box, keeps the old value, raises no notice and saves nothing.
TEST_F(SettingsTest, DirectoryThatCannotBeCreatedIsRefusedWithItsBox) {
    Settings settings({}, services());
    box.write("blocker", "a file where a directory should go");
    int events = 0;
    settings.bind_on_change([&](const std::string&, const Value&, const Value&) { ++events; });

    struct Row {
        const char* key;
        const char* title;
        const char* format;
    };
    const Row rows[] = {
        {"launcher_basedir", "Error while setting launcher directory", "Could not create directory {}\n Setting will stay on {}"},
        {"launcher_moddir", "Error while setting mod directory", "Could not create directory {}\nFalling back to {}"},
    };
    for (const auto& row : rows) {
        boxes.clear();
        const std::string before = settings.get(row.key).get<std::string>();
        const std::string wanted = (box / "blocker" / "sub").string();
        settings.set(row.key, wanted);
        ASSERT_EQ(boxes.size(), 1u) << row.key;
        EXPECT_EQ(boxes[0].title, row.title);
        // The format takes the wanted path first and the value kept second; fmt::runtime is needed
        // because the format comes from the table at run time.
        EXPECT_EQ(boxes[0].text, fmt::format(fmt::runtime(row.format), wanted, before));
        EXPECT_EQ(settings.get(row.key), before);
    }
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(fs::exists(config()));

    // None of the three levels exists yet; the set creates all of them and is then accepted with
    // one notice.
    const fs::path mods = box / "new" / "deep" / "mods";
    settings.set("launcher_moddir", mods.string());
    EXPECT_TRUE(fs::is_directory(mods));
    EXPECT_EQ(settings.get("launcher_moddir"), mods.string());
    EXPECT_EQ(events, 1);
}

// Sorting by name puts the "-1", "-2" suffixes after the bare timestamp, so back() is the newest
// copy while fewer than ten copies share one second ("-10" would sort before "-2").
std::vector<fs::path> broken_copies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& name : entries(dir)) {
        if (name.string().starts_with("config.json.broken-")) {
            out.push_back(dir / name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Empty text, truncated JSON, an array, a string and null each fail to give a settings object.
// Each pass writes one of them, starts Settings, and checks the defaults, the log line, the
// moved-aside copy and the single box.
TEST_F(SettingsTest, UnreadableConfigIsKeptAsideOnceAndDefaultsAreUsed) {
    const char* contents[] = {"", "{\"max_upload_speed\": ", "[1, 2]", "\"text\"", "null"};
    std::size_t kept = 0;
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        box.write("Zorvane Launcher/config.json", content);
        test::LogCapture log;
        boxes.clear();
        Settings settings({}, services());
        EXPECT_EQ(settings.get("max_upload_speed"), 0);
        EXPECT_TRUE(log.contains("Settings: Launcher config could not be loaded"));

        const auto copies = broken_copies(launcher_dir());
        // Copies from earlier passes stay, so the count grows by exactly one per pass even when
        // passes fall in the same second.
        ASSERT_EQ(copies.size(), ++kept) << "same-second copies get their own names";
        EXPECT_EQ(settings.broken_config_copy(), copies.back()) ;
        EXPECT_EQ(test::read_file(settings.broken_config_copy()), content);
        // The broken file is moved rather than copied, so config.json stays absent until the next
        // change writes defaults.
        EXPECT_FALSE(fs::exists(config())) << "moved aside before defaults are written";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Settings could not be read");
        EXPECT_NE(boxes[0].text.find(settings.broken_config_copy().string()), std::string::npos) << boxes[0].text;

        settings.set("max_upload_speed", 5);
        EXPECT_EQ(test::read_file(settings.broken_config_copy()), content) << "the next save leaves it alone";
        boxes.clear();
        Settings next_start({}, services());
        // The next start reads the valid file the set just saved, so no box appears again.
        EXPECT_TRUE(boxes.empty()) << "the player is told once";
        EXPECT_EQ(next_start.get("max_upload_speed"), 5);
        // box.write overwrites config.json on the next pass anyway; the removal matters for the
        // check after the loop, which needs the file missing.
        fs::remove(config());
    }

    // A missing file is a first start, not a broken one.
    boxes.clear();
    Settings first_start({}, services());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(first_start.broken_config_copy().empty());
}

// tm_year counts from 1900 and tm_mon from 0, so month 11 is written as "12". When the bare name
// and "-1" are both taken, the next free suffix, "-2", is chosen.
TEST(BrokenConfigPath, NamesTheTimeAndSkipsTakenNames) {
    test::Sandbox box;
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 5;
    when.tm_hour = 9;
    when.tm_min = 3;
    when.tm_sec = 7;
    const fs::path config = box / "config.json";
    EXPECT_EQ(broken_config_path(config, when), box / "config.json.broken-2026-12-05_09-03-07");
    box.write("config.json.broken-2026-12-05_09-03-07", "x");
    box.write("config.json.broken-2026-12-05_09-03-07-1", "x");
    EXPECT_EQ(broken_config_path(config, when), box / "config.json.broken-2026-12-05_09-03-07-2");
}

// use_exception_popup is a field and legacy_key is not, yet both are loaded into data(); neither
// is written back. The comma checks that max_download_speed is followed by further sorted keys.
TEST_F(SettingsTest, ForeignMembersAreLoadedButNotWrittenBack) {
    box.write("Zorvane Launcher/config.json",
              R"({"use_exception_popup": true, "legacy_key": 5, "max_download_speed": 300})");
    Settings settings({}, services());
    EXPECT_EQ(settings.get("use_exception_popup"), true);
    EXPECT_EQ(settings.get("max_download_speed"), 300);
    EXPECT_EQ(settings.data().at("legacy_key"), 5);

    settings.set("max_upload_speed", 7);
    const std::string written = test::read_file(config());
    EXPECT_EQ(written.find("use_exception_popup"), std::string::npos);
    EXPECT_EQ(written.find("legacy_key"), std::string::npos);
    EXPECT_NE(written.find("\"max_download_speed\": 300,"), std::string::npos);
}

// selected_server accepts a string although its default is false, and arma_exThreads is text, so
// "Alpha" and "3" are kept while "fast", ["always"], "@a" and "yes"... are replaced where their
// types do not match.
TEST_F(SettingsTest, MembersOfTheWrongTypeFallBackToTheirDefaults) {
    // A hand-edited file: each wrong member is dropped with a warning, the
    // right ones are kept, and saving works afterwards.
    box.write("Zorvane Launcher/config.json",
              R"({"launcher_basedir": 5, "max_upload_speed": "fast", "max_download_speed": 300,
                  "seeding_type": ["always"], "selected_optional_mods": "@a", "selected_server": "Alpha",
                  "arma_noPause": "yes", "arma_exThreads": "3"})");
    Settings settings({}, services());
    struct Row {
        const char* key;
        Value expected;
    };
    const Row rows[] = {
        {"max_upload_speed", 0},
        {"max_download_speed", 300},
        {"seeding_type", "while_not_playing"},
        {"selected_optional_mods", Value::array()},
        {"selected_server", "Alpha"},
        {"arma_noPause", true},
        {"arma_exThreads", "3"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(settings.get(row.key), row.expected) << row.key;
    }
    EXPECT_EQ(settings.get("launcher_basedir"), launcher_dir().string());

    settings.set("max_upload_speed", 7);
    // Parsing the written file keeps the check independent of the layout; the default directory
    // replaces the bad 5 in the file too.
    const Value written = Value::parse(test::read_file(config()));
    EXPECT_EQ(written.at("launcher_basedir"), launcher_dir().string());
    EXPECT_EQ(written.at("max_upload_speed"), 7);
    EXPECT_EQ(written.at("selected_server"), "Alpha");
}

// The -d value is created as a directory and used at once, and --update's path is readable, yet
// the file waits for a later change; "update" is never written.
TEST_F(SettingsTest, CommandLineSetsValuesWithoutWritingTheFile) {
    const fs::path base = box / "custom base";
    Settings settings({"-r", "-d", base.string(), "--update", "/old/ZV_Launcher.exe"}, services());
    EXPECT_EQ(settings.get("launcher_basedir"), base.string());
    EXPECT_TRUE(fs::is_directory(base)) << "the interceptor creates the directory";
    EXPECT_EQ(settings.get("update"), "/old/ZV_Launcher.exe");
    EXPECT_TRUE(settings.auto_save_on_change());
    EXPECT_FALSE(fs::exists(config())) << "command-line values wait for the next change";

    settings.set("arma_window", true);
    const std::string written = test::read_file(config());
    EXPECT_NE(written.find("\"launcher_basedir\": \"" + base.string() + "\","), std::string::npos);
    EXPECT_NE(written.find("\"launcher_moddir\": null,"), std::string::npos);
    // The mod directory is unset, so it is derived from the command-line base as base/mods, while
    // the file keeps null.
    EXPECT_EQ(settings.get("launcher_moddir"), (base / "mods").string());
    EXPECT_EQ(written.find("update"), std::string::npos);
}

// arma_directory captures `game` by reference and is asked on each read, so a folder found later
// in the run changes the derived mod directory without a save.
TEST_F(SettingsTest, AnUnchosenModDirectoryFollowsTheGamesFolderAcrossSaves) {
    std::optional<fs::path> game;
    auto with_game = services();
    with_game.arma_directory = [&game] { return game; };
    const fs::path fallback = launcher_dir() / "mods";
    {
        Settings settings({}, with_game);
        EXPECT_EQ(settings.get("launcher_moddir"), fallback.string()) << "no game found yet";
        settings.set("arma_window", true);
        EXPECT_NE(test::read_file(config()).find("\"launcher_moddir\": null,"), std::string::npos)
            << "the fallback is not fixed in the file";
        // The game's folder becomes known later in the run.
        game = box / "Arma 3";
        // The same Settings now derives the mod directory from the game folder.
        EXPECT_EQ(settings.get("launcher_moddir"), (box / "Arma 3" / launcher_config::config().default_mods_dir).string());
    }
    // The next start follows the game's folder; a folder the player chose
    // stays chosen.
    Settings again({}, with_game);
    EXPECT_EQ(again.get("launcher_moddir"), (box / "Arma 3" / launcher_config::config().default_mods_dir).string());
    const fs::path chosen = box / "my mods";
    again.set("launcher_moddir", chosen.string());
    EXPECT_NE(test::read_file(config()).find("\"launcher_moddir\": \"" + chosen.string() + "\","), std::string::npos);
    game = box / "Elsewhere";
    // A fresh start with the game moved still returns the chosen folder, because the file now
    // holds it instead of null.
    EXPECT_EQ(Settings({}, with_game).get("launcher_moddir"), chosen.string());
}

// Errors end with status 2 and usage or error text in what(); -h and --help end with 0 and the
// help text. No row may parse cleanly, so ADD_FAILURE marks one that does.
TEST_F(SettingsTest, BadCommandLinesEndWithStatusTwoAndHelpWithZero) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* output_part;
    };
    const Row rows[] = {
        {{"--bogus"}, 2, "ZV_Launcher: error: "},
        {{"-u"}, 2, "usage: ZV_Launcher [-h] [-u OLD_EXECUTABLE] [-d LAUNCHER_BASEDIR] [-r]"},
        {{"stray"}, 2, "error: "},
        {{"-d"}, 2, "error: "},
        {{"-h"}, 0, "Run the self updater. OLD_EXECUTABLE is the file to be updated."},
        {{"--help"}, 0, "Specify the basedir for the launcher"},
    };
    for (const auto& row : rows) {
        try {
            parse_command_line(row.args);
            ADD_FAILURE() << row.args[0] << " was accepted";
        } catch (const CommandLineExit& e) {
            EXPECT_EQ(e.status(), row.status) << row.args[0];
            EXPECT_NE(std::string(e.what()).find(row.output_part), std::string::npos) << e.what();
        }
    }
    // Empty arguments parse without throwing and leave update unset.
    EXPECT_FALSE(parse_command_line({}).update.has_value());
}

// A password in the file is loaded into memory for the run, but neither it nor a new one reaches
// the file or the log; the store is unreachable because of the bus address set in SetUp.
TEST_F(SettingsTest, PasswordIsNeverWrittenAndShowsAsStarsInTheLog) {
    box.write("Zorvane Launcher/config.json", R"({"auth_password": "hunter2-pw", "auth_login": "me"})");
    test::LogCapture log;
    Settings settings({}, services());
    EXPECT_FALSE(settings.credential_store_reachable());
    EXPECT_EQ(settings.get("auth_password"), "hunter2-pw") << "kept in memory for this run";

    settings.set("auth_password", "another-pw");
    settings.set("auth_login", "you");
    const std::string written = test::read_file(config());
    EXPECT_EQ(written.find("auth_password"), std::string::npos);
    for (const char* password : {"hunter2-pw", "another-pw"}) {
        EXPECT_EQ(written.find(password), std::string::npos);
        EXPECT_EQ(log.text().find(password), std::string::npos) << log.text();
    }
    // The loaded-data line shows stars, and so does the change notice.
    EXPECT_TRUE(log.contains("\"auth_password\": \"***\"")) << "loaded data shows the stars";
    EXPECT_TRUE(log.contains("New value for key \"auth_password\" is: \"***\""));
}

// A write that fails half-way (here: the file-size limit, as with a full
// disk) leaves the previous config.json whole and no temporary file behind.
TEST_F(SettingsTest, FailedWriteKeepsThePreviousFile) {
    {
        // A first Settings writes a baseline file and is destroyed before the failing write.
        Settings settings({}, services());
        settings.set("max_upload_speed", 42);
    }
    const std::string before = test::read_file(config());
    ASSERT_FALSE(before.empty());

    // Built before fork, so the child inherits it already loaded, and its change cannot touch the
    // parent's memory.
    Settings settings({}, services());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child, so the failure can surface from set.
        std::signal(SIGXFSZ, SIG_IGN);
        // Half the old file's size leaves no room for the 100000-character document; soft and hard
        // limits are the same.
        rlimit limit{static_cast<rlim_t>(before.size() / 2), static_cast<rlim_t>(before.size() / 2)};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            settings.set("mod_data_cache", Value{{"big", std::string(100000, 'x')}});
        } catch (const std::exception&) {
            _exit(3);  // the failure reached the caller
        }
        // _exit skips the child's gtest teardown; 3 means an exception left set, and 0 means set
        // returned normally.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the write failure propagates";
    EXPECT_EQ(test::read_file(config()), before);
    EXPECT_EQ(entries(launcher_dir()), std::vector<fs::path>{"config.json"});
}

// The get interceptor doubles on read while data() keeps the raw value, e.g. default 1 reads as 2
// and 5 reads as 10. A set interceptor that returns ModelInterceptorError leaves "fixed" at "a".
TEST(Model, InterceptorsShapeGetAndSet) {
    class Doubler : public Model {
    public:
        Doubler() : Model({{.name = "n", .default_value = 1}, {.name = "fixed", .default_value = "a"}}) {
            add_get_interceptor("n", [](const Value& v) { return Value(v.get<int>() * 2); });
            add_set_interceptor("fixed", [](const Value&) -> SetResult { return ModelInterceptorError{}; });
        }
        // on_change runs only for accepted changes, so the rejected "fixed" set leaves the count
        // at one.
        int own_calls = 0;

    protected:
        void on_change(const std::string&, const Value&, const Value&) override { ++own_calls; }
    };
    Doubler m;
    EXPECT_EQ(m.get("n"), 2);
    m.set("n", 5);
    EXPECT_EQ(m.get("n"), 10);
    EXPECT_EQ(m.data()["n"], 5) << "the raw value is stored";
    m.set("fixed", "b");
    EXPECT_EQ(m.get("fixed"), "a");
    EXPECT_EQ(m.own_calls, 1);
}

}  // namespace
}  // namespace zv::data
