// Process scans, kills and the parent check against Wine's processes.
#include <filesystem>

#include "check.h"
#include "utils/platform/process_launcher.h"
#include "utils/platform/system_processes.h"
#include "utils/platform/unicode_helpers.h"
#include "win_support.h"

using namespace zv::platform;
using namespace zv::wintest;
using namespace std::chrono_literals;

TEST_CASE(FindsFilesAndNamesCaselesslyAndKills) {
    Sandbox box;
    std::filesystem::create_directories(to_fs_path(box.path("sub")));
    const std::string exe = box.path("ZvProbeSleeper.exe");
    std::filesystem::copy_file(to_fs_path(wine_path(ZV_PROBE_EXE)), to_fs_path(exe));

    auto sleeper = run({exe, "sleep", "60000"});
    REQUIRE(sleeper != nullptr);
    REQUIRE(wait_for([] { return program_running({"zvprobesleeper.EXE"}); }, 10s));
    CHECK(program_running({"Steam.exe", "ZVPROBESLEEPER.EXE"}));
    CHECK(!program_running({"ZvProbeSleeper"}));

    CHECK(file_running(exe));
    CHECK(file_running(box.path("sub\\..\\ZvProbeSleeper.exe")));
    CHECK(file_running(casefold(box.path("sub\\..\\.\\ZVPROBESLEEPER.exe"))));
    CHECK(file_running(box.path("sub/../ZvProbeSleeper.exe")));
    CHECK(!file_running(box.path("sub\\ZvProbeSleeper.exe")));
    CHECK(!file_running(wine_path(ZV_PROBE_EXE)));

    kill_program("zvprobesleeper.exe");
    CHECK_EQ(sleeper->poll(10000), std::optional<int>(1));
    CHECK(!program_running({"ZvProbeSleeper.exe"}));
}

// The test itself is started from the Unix side and has no Windows parent
// under Wine; the probe's first line shows the answer while its parent runs.
TEST_CASE(TellsWhenTheParentIsGone) {
    Sandbox box;
    const std::string out = box.path("parent.txt");
    auto middle = run({wine_path(ZV_PROBE_EXE), "orphan", out});
    REQUIRE(middle != nullptr);
    CHECK_EQ(middle->poll(30000), std::optional<int>(0));
    CHECK(wait_for([&] { return read_file(out) == "alive\norphaned\n"; }, 30s));
    CHECK_EQ(read_file(out), "alive\norphaned\n");
}

ZV_TEST_MAIN
