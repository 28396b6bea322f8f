// Starting the game with stand-in executables that record their arguments:
// the command lines of a direct start and a start through Steam, BattlEye on
// and off, creator DLCs, the masked password, and the launch watch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/platform_fake_registry.h"
#include "support/sandbox.h"
#include "third_party/arma.h"
#include "third_party/launch.h"
#include "third_party/steam.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/paths.h"

namespace fs = std::filesystem;
using namespace zv::third_party;
using nlohmann::json;
using Words = std::vector<std::string>;

namespace {

// overwrite_existing lets the copy replace a file left at that path. owner_all adds the execute
// bit, which fs::copy_file does not grant, so the copy can be launched.
void copy_standin(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(ZV_STANDIN_GAME, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

// An Arma 3 directory and a Steam directory made of stand-ins, a record file,
// and the overrides that point the launcher at them.
class GameLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // Three executables are present, together with an empty Arma3.exe, the file the
        // installation lookup checks for according to the lookup test's log lines.
        arma = box / "Arma 3";
        copy_standin(arma / "arma3_x64.exe");
        copy_standin(arma / "arma3.exe");
        copy_standin(arma / "arma3battleye.exe");
        box.write("Arma 3/Arma3.exe", "");
        steam_exe = box / "Steam" / "steam";
        copy_standin(steam_exe);
        record = box / "record.jsonl";
        // Each launched copy appends one JSON line to `record` and stays windowless. It exits
        // after 400 ms, so the launch watch can end between rows.
        setenv("ZV_STANDIN_RECORD", record.c_str(), 1);
        setenv("ZV_STANDIN_NO_WINDOW", "1", 1);
        setenv("ZV_STANDIN_EXIT_AFTER_MS", "400", 1);
        // These overrides point the installation lookup and the Steam start at the sandbox, and
        // turn off ts_run_on_start so no companion program is started.
        zv::set_devmode_for_tests(zv::DevMode(json{{"arma_path", arma.string()},
                                                   {"steam_executable", steam_exe.string()},
                                                   {"ts_run_on_start", false}}));
        // The installation path is cached, as the lookup test shows, so it must be forgotten for
        // the overrides above to take effect.
        Arma::forget_installation_path_for_tests();
        settings.set("launcher_moddir", (box / "mods").string());
        // The grace is how long arma_may_be_running stays true after a start while no game process
        // has appeared; the watch test shortens it to 400 ms to see the watch give up.
        set_arma_start_grace_for_tests(std::chrono::milliseconds(1500));
    }
    void TearDown() override {
        unsetenv("ZV_STANDIN_RECORD");
        unsetenv("ZV_STANDIN_EXIT_AFTER_MS");
        zv::set_devmode_for_tests(zv::DevMode());
        Arma::forget_installation_path_for_tests();
        // Let every stand-in end, so the next test starts without a game.
        zv::test::wait_for([] { return !arma_may_be_running(); }, std::chrono::seconds(10));
        // The grace is reset only after the wait, so the wait still runs under the grace this test
        // used.
        set_arma_start_grace_for_tests(std::chrono::milliseconds(0));
    }

    // A stand-in named Steam.exe that runs until the test ends.
    zv::test::ChildProcess run_steam() {
        // The copy is named Steam.exe, the name is_steam_running detects. A negative exit time
        // keeps it alive, and its own record file keeps its start out of `record`, so
        // wait_for_one_record sees only the game.
        copy_standin(box / "running" / "Steam.exe");
        zv::test::ChildProcess steam({(box / "running" / "Steam.exe").string()},
                                     {{"ZV_STANDIN_EXIT_AFTER_MS", "-1"}, {"ZV_STANDIN_RECORD", (box / "steam_rec").string()}});
        EXPECT_TRUE(zv::test::wait_for([] { return steam::is_steam_running(); }, std::chrono::seconds(5)));
        return steam;
    }

    // The records written so far.
    std::vector<json> records() const {
        // Each line of the record file holds one JSON object, one for each launched copy.
        std::vector<json> out;
        std::istringstream in(zv::test::read_file(record));
        for (std::string line; std::getline(in, line);) {
            out.push_back(json::parse(line));
        }
        return out;
    }
    json wait_for_one_record() const {
        // Waits up to five seconds for a first line and then expects exactly one, so an extra
        // start, such as a second copy, fails the test. An empty json is returned when nothing
        // arrived.
        EXPECT_TRUE(zv::test::wait_for([&] { return !records().empty(); }, std::chrono::seconds(5)));
        const auto all = records();
        EXPECT_EQ(all.size(), 1U);
        return all.empty() ? json() : all.front();
    }

    zv::test::Sandbox box;
    fs::path arma;
    fs::path steam_exe;
    fs::path record;
    // The fixture's own settings. SetUp points launcher_moddir into the sandbox, and the tests
    // that use settings directly start with all other values at their defaults.
    zv::data::Model settings{zv::data::settings_fields()};
};

TEST_F(GameLaunch, CommandLinesOfDirectAndSteamStarts) {
    const std::string mods = (box / "mods").string();
    const std::string mission = box.write("mission.sqm", "x").string();
    PlayRequest server;
    server.mod_folders = {"@A", "@B"};
    server.ip = "127.0.0.1";
    server.port = "2302";
    server.password = "pw";
    PlayRequest no_password = server;
    no_password.password.reset();
    PlayRequest battleye_off = no_password;
    battleye_off.battleye = false;
    PlayRequest duplicates = battleye_off;
    // "@a" differs from "@A" only in case, and the expected -mod argument lists @A and @B once
    // each, so duplicates are dropped regardless of case.
    duplicates.mod_folders = {"@A", "@B", "@a"};
    PlayRequest no_server;
    no_server.battleye = false;

    struct Row {
        const char* name;
        bool steam_running;
        json changes;
        PlayRequest request;
        std::string program;
        Words args;
        fs::path cwd;
    };
    // Mod folders are resolved under launcher_moddir and joined with ';' into one argument, for
    // example "-mod=<mods>/@A;<mods>/@B".
    const std::string mod_arg = "-mod=" + mods + "/@A;" + mods + "/@B";
    // With steam_running the game starts directly in the game folder. Without it, the start goes
    // through the steam executable with -applaunch, working in Steam's folder. BattlEye starts
    // through arma3battleye.exe, passing arma3_x64.exe after -exe, or through -usebe under Steam.
    // "-password" appears only when the request has a password.
    const Row rows[] = {
        {"direct, BattlEye from a server without the entry", true, json::object(), server, "arma3battleye.exe",
         {"2", "1", "0", "-exe", "arma3_x64.exe", "-nosplash", "-skipIntro", mod_arg, "-connect=127.0.0.1",
          "-port=2302", "-password=pw", "-noPause"},
         arma},
        {"direct, BattlEye off", true, json::object(), battleye_off, "arma3_x64.exe",
         {"-nosplash", "-skipIntro", mod_arg, "-connect=127.0.0.1", "-port=2302", "-noPause"}, arma},
        {"Steam, BattlEye on", false, json::object(), no_password, "steam",
         {"-applaunch", "107410", "-nolauncher", "-usebe", "-nosplash", "-skipIntro", mod_arg, "-connect=127.0.0.1",
          "-port=2302", "-noPause"},
         steam_exe.parent_path()},
        {"Steam, BattlEye off", false, json::object(), battleye_off, "steam",
         {"-applaunch", "107410", "-nolauncher", "-nosplash", "-skipIntro", mod_arg, "-connect=127.0.0.1",
          "-port=2302", "-noPause"},
         steam_exe.parent_path()},
        {"32bit on a 64-bit system", true, {{"arma_execMode", "32bit"}}, no_server, "arma3.exe",
         {"-nosplash", "-skipIntro", "-win32", "-noPause"}, arma},
        {"not connecting on launch", true, {{"connect_to_server_on_launch", false}}, battleye_off, "arma3_x64.exe",
         {"-nosplash", "-skipIntro", mod_arg, "-noPause"}, arma},
        {"mission file", true, {{"arma_mission_file", mission}, {"arma_mission_file_enabled", true}}, battleye_off,
         "arma3_x64.exe", {"-nosplash", "-skipIntro", mod_arg, "-port=2302", "-noPause", mission}, arma},
        {"duplicate mods once", true, json::object(), duplicates, "arma3_x64.exe",
         {"-nosplash", "-skipIntro", mod_arg, "-connect=127.0.0.1", "-port=2302", "-noPause"}, arma},
        {"additional parameters", true,
         {{"arma_additionalParameters", "-world=empty '-profiles=/My Profiles'"},
          {"arma_additionalParameters_enabled", true}},
         no_server, "arma3_x64.exe", {"-nosplash", "-skipIntro", "-noPause", "-world=empty", "-profiles=/My Profiles"},
         arma},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds a fresh Model so its changes cannot leak into the next row.
        zv::data::Model s{zv::data::settings_fields()};
        s.set("launcher_moddir", mods);
        for (const auto& [key, value] : row.changes.items()) {
            s.set(key, value);
        }
        // The record file is removed first, so wait_for_one_record counts only this row's start.
        fs::remove(record);
        // Left empty unless the row needs a running Steam, in which case the direct start is
        // chosen.
        zv::test::ChildProcess steam;
        if (row.steam_running) {
            steam = run_steam();
        }
        const auto outcome = run_the_game(s, row.request);
        EXPECT_TRUE(outcome.started) << outcome.title << outcome.text;
        const json got = wait_for_one_record();
        EXPECT_EQ(got.value("name", ""), row.program);
        EXPECT_EQ(got.value("args", Words{}), row.args);
        EXPECT_EQ(fs::path(got.value("cwd", "")), row.cwd);
        // Each row waits for the watch to end before the next one, so every start begins with no
        // game seen as running.
        EXPECT_TRUE(zv::test::wait_for([] { return !arma_may_be_running(); }, std::chrono::seconds(10)));
    }
}

TEST_F(GameLaunch, ThePasswordReachesTheGameButNeverTheLog) {
    PlayRequest request;
    request.ip = "127.0.0.1";
    request.port = "2302";
    request.password = "pw-Secret-81";
    auto steam = run_steam();
    // The capture begins after run_steam, so it holds only what the launch logs.
    zv::test::LogCapture log;
    ASSERT_TRUE(run_the_game(settings, request).started);
    const json got = wait_for_one_record();
    EXPECT_NE(std::find(got["args"].begin(), got["args"].end(), "-password=pw-Secret-81"), got["args"].end());
    EXPECT_TRUE(log.contains("-password=<hidden>")) << log.text();
    EXPECT_FALSE(log.contains("pw-Secret-81")) << log.text();
}

TEST_F(GameLaunch, CreatorDlcsGoFirstAndMissingOnesStopTheLaunch) {
    fs::create_directories(arma / "gm");
    fs::create_directories(arma / "!workshop" / "@vn_compat");
    auto steam = run_steam();
    PlayRequest request;
    request.battleye = false;
    request.mod_folders = {"@A"};
    request.cdlcs = {{"gm", "@gm_compat", "https://a"}, {"vn", "@vn_compat", "https://b"}};
    ASSERT_TRUE(run_the_game(settings, request).started);
    const json got = wait_for_one_record();
    // Index 2 follows "-nosplash" and "-skipIntro". The creator DLC entries come before the user's
    // mods: "gm" resolves to its folder in the game directory, and "vn", which has no such folder,
    // resolves to its compat mod under !workshop.
    EXPECT_EQ(got["args"][2], "-mod=" + (arma / "!workshop" / "@vn_compat").string() + ";" + (arma / "gm").string() +
                                  ";" + (box / "mods" / "@A").string());
    EXPECT_TRUE(zv::test::wait_for([] { return !arma_may_be_running(); }, std::chrono::seconds(10)));

    fs::remove(record);
    // This entry has neither a game folder nor a compat mod, so the launch is refused with an
    // empty title. The text links the missing compat mod with [ref] markup, and no process starts.
    request.cdlcs.push_back({"ws", "@ws_compat", "https://steamcommunity.com/ws"});
    const auto outcome = run_the_game(settings, request);
    EXPECT_FALSE(outcome.started);
    EXPECT_TRUE(outcome.title.empty());
    EXPECT_NE(outcome.text.find("[ref=https://steamcommunity.com/ws]@ws_compat[/ref]"), std::string::npos);
    // The pause gives any process that was started by mistake time to write a record before the
    // check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(arma_may_be_running());

    // With arma_use_cdlcs off, the creator DLC check is skipped, so the same request starts.
    settings.set("arma_use_cdlcs", false);
    EXPECT_TRUE(run_the_game(settings, request).started);
}

TEST_F(GameLaunch, RefusedStartsStartNothingAndLeaveTheWatchOff) {
    auto steam = run_steam();
    struct Row {
        const char* name;
        json changes;
        PlayRequest request;
        const char* title;
        const char* text;
    };
    PlayRequest bad_ip;
    bad_ip.ip = "1.2.3.4 -mod=\\\\evil\\share";
    PlayRequest bad_port;
    bad_port.ip = "1.2.3.4";
    bad_port.port = "2302 -x";
    PlayRequest bad_folder;
    bad_folder.mod_folders = {"@ok", "..\\..\\Windows"};
    // Each refusal happens before any process starts. An address or port followed by extra words,
    // a mod folder with path separators or "..", and an unclosed quote in the additional
    // parameters all give the title "Cannot start Arma 3!".
    const Row rows[] = {
        {"unbalanced quotes",
         {{"arma_additionalParameters", "'-profiles=x"}, {"arma_additionalParameters_enabled", true}},
         PlayRequest{}, "Cannot start Arma 3!", "a quote is not closed"},
        {"address", json::object(), bad_ip, "Cannot start Arma 3!", "not a valid address"},
        {"port", json::object(), bad_port, "Cannot start Arma 3!", "not a port number"},
        {"folder", json::object(), bad_folder, "Cannot start Arma 3!", "not a single directory name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zv::data::Model s{zv::data::settings_fields()};
        s.set("launcher_moddir", (box / "mods").string());
        for (const auto& [key, value] : row.changes.items()) {
            s.set(key, value);
        }
        const auto outcome = run_the_game(s, row.request);
        EXPECT_FALSE(outcome.started);
        EXPECT_EQ(outcome.title, row.title);
        EXPECT_NE(outcome.text.find(row.text), std::string::npos) << outcome.text;
        // A refused start never turns the watch on, so Play stays available.
        EXPECT_FALSE(arma_may_be_running());
    }
    // The pause gives a process started by mistake time to record before the final check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(records().empty());
}

TEST_F(GameLaunch, AFailedStartGivesItsBoxAndDoesNotLockPlay) {
    auto steam = run_steam();
    // Without arma3_x64.exe the direct start fails when the process is created. The text must
    // begin with the fixed prefix; rfind with position 0 is a starts-with test.
    fs::remove(arma / "arma3_x64.exe");
    PlayRequest request;
    request.battleye = false;
    const auto outcome = run_the_game(settings, request);
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.title, "Error while launching Arma 3!");
    EXPECT_EQ(outcome.text.rfind("Error while launching Arma 3:\n", 0), 0U) << outcome.text;
    EXPECT_FALSE(arma_may_be_running());

    // Dropping arma_path and the cached path leaves the lookup with nothing, which gives the "Arma
    // not installed!" box instead of a launch error.
    zv::set_devmode_for_tests(zv::DevMode(json{{"ts_run_on_start", false}}));
    Arma::forget_installation_path_for_tests();
    const auto missing = run_the_game(settings, request);
    EXPECT_EQ(missing.title, "Arma not installed!");
    EXPECT_EQ(missing.text, "Arma 3 does not seem to be installed.");
    EXPECT_FALSE(arma_may_be_running());
}

TEST_F(GameLaunch, TheWatchFollowsTheGameAndGivesUpWhenNoneAppears) {
    auto steam = run_steam();
    // This replaces SetUp's 400 ms, so the game lives for 1.5 s, long enough to see the watch on
    // before it ends.
    setenv("ZV_STANDIN_EXIT_AFTER_MS", "1500", 1);
    PlayRequest request;
    request.battleye = false;
    ASSERT_TRUE(run_the_game(settings, request).started);
    EXPECT_TRUE(arma_may_be_running());
    EXPECT_TRUE(zv::test::wait_for([] { return !arma_may_be_running(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(arma_may_be_running());

    // Through Steam the stand-in Steam records and ends; no game appears.
    steam.stop();
    // With Steam stopped the start goes through the steam copy, which records its start and exits,
    // so no game process ever appears and the watch gives up after the 400 ms grace.
    set_arma_start_grace_for_tests(std::chrono::milliseconds(400));
    ASSERT_TRUE(run_the_game(settings, request).started);
    EXPECT_TRUE(arma_may_be_running());
    EXPECT_TRUE(zv::test::wait_for([] { return !arma_may_be_running(); }, std::chrono::seconds(5)));

    // Steam takes longer than that, and the game shows up after all.
    zv::test::ChildProcess late({(arma / "arma3_x64.exe").string()}, {{"ZV_STANDIN_EXIT_AFTER_MS", "-1"}});
    EXPECT_TRUE(zv::test::wait_for([] { return arma_may_be_running(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(arma_may_be_running());
    late.stop();
    EXPECT_TRUE(zv::test::wait_for([] { return !arma_may_be_running(); }, std::chrono::seconds(5)));
}

TEST_F(GameLaunch, CompanionsThatFailDoNotStopTheGame) {
    auto steam = run_steam();
    // A file holding text instead of a program, so starting it fails.
    const fs::path broken = box.write("TrackIR/TrackIR5.exe", "not a program");
    zv::set_devmode_for_tests(zv::DevMode(json{{"arma_path", arma.string()},
                                               {"trackir_path", broken.string()},
                                               {"ts_install_location", (box / "no TS").string()},
                                               {"ts_config_location", "1"}}));
    settings.set("arma_trackProgram_enabled", true);
    PlayRequest request;
    request.battleye = false;
    request.teamspeak_urls = {"127.0.0.1:9987"};
    // The game still starts. Each failed companion adds one notice, TeamSpeak first and then
    // TrackIR, instead of refusing the launch.
    const auto outcome = run_the_game(settings, request);
    EXPECT_TRUE(outcome.started) << outcome.text;
    ASSERT_EQ(outcome.notices.size(), 2U);
    EXPECT_NE(outcome.notices[0].find("Teamspeak could not be started"), std::string::npos) << outcome.notices[0];
    EXPECT_NE(outcome.notices[1].find("TrackIR could not be started"), std::string::npos) << outcome.notices[1];
    EXPECT_EQ(wait_for_one_record().value("name", ""), "arma3_x64.exe");
}

// The lookup tries the launcher's own directory first, then the registry, then the Steam
// libraries, and keeps the first match until it is forgotten.
TEST_F(GameLaunch, InstallationLookupTriesEachSourceInTurnAndCaches) {
    using Root = zv::platform::RegistryRoot;
    using View = zv::platform::RegistryView;
    zv::test::ScopedFakeRegistry registry;
    zv::set_devmode_for_tests(zv::DevMode(json{{"steam_executable", steam_exe.string()}}));
    // The registry names a directory the game has left; a second Steam
    // library, in the nested form of libraryfolders.vdf, holds it.
    fs::create_directories(box / "moved");
    registry.set(Root::current_user, View::view_64, "software\\bohemia interactive\\arma 3", "main",
                 (box / "moved").string());
    const fs::path library = box / "Library Two";
    // Written as ARMA3.EXE, and the lookup still finds it.
    box.write("Library Two/steamapps/common/Arma 3/ARMA3.EXE", "");
    // libraryfolders.vdf in the nested form: entry "0" names Steam's own folder, which holds no
    // game, and entry "1" names Library Two, which does.
    box.write("Steam/steamapps/libraryfolders.vdf",
              "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam_exe.parent_path().string() +
                  "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() + "\"\n\t}\n}\n");
    zv::test::LogCapture log;
    EXPECT_EQ(Arma::get_installation_path(), library / "steamapps" / "common" / "Arma 3");
    EXPECT_TRUE(log.contains("Arma: Could not find Arma3.exe at the location pointed by the registry")) << log.text();
    EXPECT_TRUE(log.contains("Arma: Arma3.exe found in Steam libraries")) << log.text();

    // Cached: a registry entry that now points at a game is not read.
    registry.set(Root::current_user, View::view_64, "software\\bohemia interactive\\arma 3", "main", arma.string());
    EXPECT_EQ(Arma::get_installation_path(), library / "steamapps" / "common" / "Arma 3");
    Arma::forget_installation_path_for_tests();
    EXPECT_EQ(Arma::get_installation_path(), arma);

    // The launcher's own directory comes before the registry and Steam.
    Arma::forget_installation_path_for_tests();
    registry.set(Root::current_user, View::view_64, "software\\bohemia interactive\\arma 3", "main",
                 (box / "moved").string());
    fs::remove(steam_exe.parent_path() / "steamapps" / "libraryfolders.vdf");
    fs::create_directories(arma / "common_resources");  // a packaged launcher placed in the game's folder
    // The executable path lies inside a game folder that also has common_resources, so that folder
    // wins even though the registry points at a directory without the game.
    zv::paths::set_executable_path_for_tests(arma / "ZV_Launcher");
    EXPECT_EQ(Arma::get_installation_path(), arma);
    zv::paths::set_executable_path_for_tests({});

    // Nothing anywhere.
    Arma::forget_installation_path_for_tests();
    // With no overrides, no vdf and the registry pointing at an empty directory, no source finds
    // the game and the lookup throws.
    zv::set_devmode_for_tests(zv::DevMode());
    EXPECT_THROW(Arma::get_installation_path(), ArmaNotInstalled);
}

}  // namespace
