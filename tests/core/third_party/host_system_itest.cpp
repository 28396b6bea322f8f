// The Linux player's setup without any developer override: Steam and the
// TeamSpeak 3 client where Linux installs them (in a home directory of the
// test's own), the game as a Windows program started through Steam with
// paths it can resolve under Proton, and a game under Proton recognised in
// the process list by its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/sandbox.h"
#include "third_party/arma.h"
#include "third_party/host_system.h"
#include "third_party/launch.h"
#include "third_party/steam.h"
#include "third_party/teamspeak.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"

namespace fs = std::filesystem;
using namespace zv::third_party;
using nlohmann::json;

namespace {

// Creates the parent directories, copies the program built at ZV_STANDIN_GAME over any earlier
// copy, and gives the owner read, write and execute rights so the copy can be run under its new
// name.
void copy_standin(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(ZV_STANDIN_GAME, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

// Each test gets a fresh HOME inside the sandbox and a devmode with no overrides, so the code
// under test must find Steam, TeamSpeak and the game by its own search of that home and of PATH.
class LinuxPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        home = box / "home";
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        unsetenv("APPDATA");
        // An empty JSON object rather than the default DevMode() used in TearDown: the test runs
        // with a devmode that sets none of the override keys.
        zv::set_devmode_for_tests(zv::DevMode(json::object()));
        // Done in both SetUp and TearDown so that no test starts with an installation path found
        // by another.
        Arma::forget_installation_path_for_tests();
    }
    void TearDown() override {
        setenv("HOME", old_home_.c_str(), 1);
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("ZV_STANDIN_RECORD");
        unsetenv("ZV_STANDIN_EXIT_AFTER_MS");
        zv::set_devmode_for_tests(zv::DevMode());
        Arma::forget_installation_path_for_tests();
        // Waits up to ten seconds until no game is seen, so a process one test started cannot
        // count for the next; then the start grace that some tests raise goes back to zero.
        zv::test::wait_for([] { return !arma_may_be_running(); }, std::chrono::seconds(10));
        set_arma_start_grace_for_tests(std::chrono::milliseconds(0));
    }

    zv::test::Sandbox box;
    fs::path home;

private:
    std::string old_home_;
    std::string old_path_;
};

// Before the files exist the lookup throws; afterwards every path is derived from the unpacked
// directory in HOME, and the key comes from the General section of ~/.ts3client/clientquery.ini.
TEST_F(LinuxPlayer, TeamspeakIsFoundWhereItsArchiveUnpacksAndReadsItsOwnConfiguration) {
    EXPECT_THROW(teamspeak::get_install_location(), TeamspeakNotInstalled);
    const fs::path dir = home / "TeamSpeak3-Client-linux_amd64";
    // The binary and the run script both exist; the expected executable is the run script.
    box.write("home/TeamSpeak3-Client-linux_amd64/ts3client_linux_amd64", "");
    box.write("home/TeamSpeak3-Client-linux_amd64/ts3client_runscript.sh", "#!/bin/sh\n");
    box.write("home/TeamSpeak3-Client-linux_amd64/package_inst", "");
    box.write("home/.ts3client/clientquery.ini", "[General]\napi_key=LINUX-KEY-5\n");
    EXPECT_EQ(teamspeak::get_install_location(), dir);
    EXPECT_EQ(teamspeak::get_executable_path(), dir / "ts3client_runscript.sh");
    EXPECT_EQ(teamspeak::get_addon_installer_path(), dir / "package_inst");
    EXPECT_EQ(teamspeak::get_config_location(), home / ".ts3client");
    EXPECT_NO_THROW(teamspeak::check_installed());
    EXPECT_EQ(teamspeak::get_api_key(), "LINUX-KEY-5");
}

TEST_F(LinuxPlayer, SteamOnThePathAndItsLibrariesInItsDataDirectory) {
    // PATH has not yet been pointed at the sandbox and HOME holds no Steam data, so the library
    // search throws SteamNotInstalled.
    EXPECT_THROW(steam::find_steam_libraries(), SteamNotInstalled);
    const fs::path bin = box / "bin";
    copy_standin(bin / "steam");
    // The sandbox's bin directory comes first on PATH, so the steam copy there is the one found.
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(steam::get_steam_exe_path(), bin / "steam");

    const fs::path data = home / ".local" / "share" / "Steam";
    const fs::path library = box / "games";
    box.write("games/steamapps/common/Arma 3/arma3.exe", "MZ");
    // The nested form of libraryfolders.vdf: entry "0" is Steam's own data directory and entry "1"
    // the separate games library.
    box.write("home/.local/share/Steam/steamapps/libraryfolders.vdf",
              "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + data.string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                  library.string() + "\"\n\t}\n}\n");
    // Debian's package keeps a second path to the same directory.
    fs::create_directories(home / ".steam");
    // The symlink gives a second path to the data directory; steam_directories still reports it
    // once.
    fs::create_directory_symlink(data, home / ".steam" / "steam");
    EXPECT_EQ(host::steam_directories(), std::vector<fs::path>{data});
    // data appears twice: once as the Steam directory and once as entry "0" of the file, which
    // this result does not merge.
    EXPECT_EQ(steam::find_steam_libraries(), (std::vector<fs::path>{data, data, library}));
    // Only the games library holds steamapps/common/Arma 3, so that is the installation found.
    EXPECT_EQ(Arma::get_installation_path(), library / "steamapps" / "common" / "Arma 3");
}

TEST_F(LinuxPlayer, AWindowsGameStartsThroughSteamWithPathsItCanResolve) {
    // The game as installed by Steam for Proton: Windows programs.
    const fs::path arma = box / "Arma 3";
    for (const char* name : {"Arma3.exe", "arma3_x64.exe", "arma3battleye.exe"}) {
        // The explicit length of 4 is needed because the literal contains a NUL byte, at which
        // construction from a plain C string would stop.
        box.write(fs::path("Arma 3") / name, std::string("MZ\x90\x00", 4));
    }
    const fs::path steam_exe = box / "bin" / "steam";
    copy_standin(steam_exe);
    const fs::path record = box / "record.jsonl";
    // The copied program writes its start into this file as JSON with an "args" array, runs
    // without a window and exits after 200 ms.
    setenv("ZV_STANDIN_RECORD", record.c_str(), 1);
    setenv("ZV_STANDIN_NO_WINDOW", "1", 1);
    setenv("ZV_STANDIN_EXIT_AFTER_MS", "200", 1);
    zv::set_devmode_for_tests(zv::DevMode(json{{"arma_path", arma.string()},
                                               {"steam_executable", steam_exe.string()},
                                               {"ts_run_on_start", false}}));
    // Steam runs, yet the game cannot be started directly.
    zv::test::ChildProcess running_steam({steam_exe.string()}, {{"ZV_STANDIN_EXIT_AFTER_MS", "-1"},
                                                                {"ZV_STANDIN_RECORD", (box / "steam_rec").string()}});
    // This Steam instance never exits and records into a separate file, so record.jsonl only ever
    // holds the start made by run_the_game.
    ASSERT_TRUE(zv::test::wait_for([] { return steam::is_steam_running(); }, std::chrono::seconds(5)));
    // With Steam running and the folder holding only Windows .exe files, the game counts as
    // startable only through Steam.
    EXPECT_TRUE(Arma::runs_only_through_steam());

    zv::data::Model settings{zv::data::settings_fields()};
    settings.set("launcher_moddir", "/home/p/Zorvane Mods");
    settings.set("arma_mission_file", box.write("m.sqm", "x").string());
    settings.set("arma_mission_file_enabled", true);
    PlayRequest request;
    request.mod_folders = {"@A", "@B"};
    request.battleye = true;
    // run_the_game waits this long after starting, so a Steam that exits at 200 ms is still within
    // the grace.
    set_arma_start_grace_for_tests(std::chrono::milliseconds(500));
    const auto outcome = run_the_game(settings, request);
    ASSERT_TRUE(outcome.started) << outcome.text;
    // The launched program writes its record on its own, so the test polls for the file instead of
    // reading it at once.
    ASSERT_TRUE(zv::test::wait_for([&] { return fs::exists(record); }, std::chrono::seconds(5)));
    const json got = json::parse(zv::test::read_file(record));
    // Unix paths reach the Windows game as Z: paths with backslashes: /tmp/b/m.sqm becomes
    // Z:\tmp\b\m.sqm; the mod folders are converted the same way.
    std::string mission = "Z:" + (box / "m.sqm").string();
    std::replace(mission.begin(), mission.end(), '/', '\\');
    // The game's app id comes after -applaunch; battleye adds -usebe, the mods are joined with
    // ';', -noPause comes from the default settings and the mission file comes last.
    EXPECT_EQ(got["args"], json::array({"-applaunch", "107410", "-nolauncher", "-usebe", "-nosplash", "-skipIntro",
                                        "-mod=Z:\\home\\p\\Zorvane Mods\\@A;Z:\\home\\p\\Zorvane Mods\\@B",
                                        "-noPause", mission}));
}

TEST_F(LinuxPlayer, AGameUnderProtonIsRecognisedByItsCommandLine) {
    // Wine's loader runs the program; the game's name is in its command line.
    zv::test::ChildProcess game({"/bin/bash", "-c", "exec -a 'Z:\\games\\Arma 3\\ARMA3_X64.EXE' sleep 30"});
    zv::test::ChildProcess launcher({"/bin/bash", "-c", "exec -a 'C:\\BI\\arma3launcher.exe' sleep 30"});
    EXPECT_TRUE(zv::test::wait_for([] { return host::program_running({"arma3_x64.exe"}); },
                                   std::chrono::seconds(5)));
    EXPECT_TRUE(zv::test::wait_for([] { return arma3_launcher_running(); }, std::chrono::seconds(5)));
    set_arma_start_grace_for_tests(std::chrono::milliseconds(100));
    EXPECT_TRUE(arma_may_be_running(true));
    // The sleep outlasts the 100 ms grace, so the true result below comes from the game process
    // being seen and not from the grace.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(arma_may_be_running()) << "seen, so the watch waits for it to end";
    game.stop();
    // The launcher process is still running, yet once the game stops nothing counts as a running
    // game.
    EXPECT_TRUE(zv::test::wait_for([] { return !arma_may_be_running(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(host::program_running({"arma3.exe", "arma3_x64.exe"}));
}

}  // namespace
