// Head-tracking programs: lookup through the overrides and the registry,
// the running check and the start, with a stand-in that records its start.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/platform_fake_registry.h"
#include "support/sandbox.h"
#include "third_party/headtracking.h"
#include "utils/devmode.h"
#include "utils/platform/system_processes.h"

namespace fs = std::filesystem;
using namespace zv::third_party;
using nlohmann::json;

namespace {

// Started programs record their start, show no window and never exit on their own, which lets the
// running check see them.
class HeadTracking : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZV_STANDIN_RECORD", (box / "record.jsonl").c_str(), 1);
        setenv("ZV_STANDIN_NO_WINDOW", "1", 1);
        setenv("ZV_STANDIN_EXIT_AFTER_MS", "-1", 1);
    }
    void TearDown() override {
        zv::set_devmode_for_tests(zv::DevMode());
        unsetenv("ZV_STANDIN_RECORD");
        unsetenv("ZV_STANDIN_EXIT_AFTER_MS");
        // Ends every process whose executable lies under the sandbox, since programs started here
        // do not exit by themselves; rfind with position 0 is a prefix test.
        for (const auto& p : zv::platform::list_processes()) {
            if (p.executable_path && p.executable_path->rfind(box.path().string(), 0) == 0) {
                ::kill(static_cast<pid_t>(p.pid), SIGTERM);
            }
        }
    }
    fs::path standin(const fs::path& rel) {
        const fs::path to = box / rel;
        fs::create_directories(to.parent_path());
        // Without overwrite_existing, copying to the same path twice in one test throws.
        fs::copy_file(ZV_STANDIN_GAME, to);
        fs::permissions(to, fs::perms::owner_all);
        return to;
    }
    std::size_t starts() const {
        const std::string text = zv::test::read_file(box / "record.jsonl");
        // Each start appends one line, so the count of newlines is the number of starts.
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    zv::test::Sandbox box;
};

TEST_F(HeadTracking, TheChosenProgramStartsOnceInItsOwnFolder) {
    const fs::path exe = standin("FTNIR/FaceTrackNoIR.exe");
    zv::set_devmode_for_tests(zv::DevMode(json{{"facetracknoir_path", exe.string()}}));
    EXPECT_EQ(headtracking::get_faceTrackNoIR_path(), exe);
    // The setting value "FreeTrackNoIR" selects the FaceTrackNoIR program, and an empty string
    // means the start succeeded.
    EXPECT_EQ(headtracking::run_tracking_program("FreeTrackNoIR"), "");
    ASSERT_TRUE(zv::test::wait_for([&] { return starts() == 1; }, std::chrono::seconds(5)));
    // The whole file parses as one object only because exactly one start was recorded.
    const json got = json::parse(zv::test::read_file(box / "record.jsonl"));
    // The program is started with no arguments, in the folder that holds it.
    EXPECT_EQ(fs::path(got["cwd"].get<std::string>()), exe.parent_path());
    EXPECT_EQ(got["args"], json::array());
    ASSERT_TRUE(zv::test::wait_for([] { return headtracking::is_facetrackNoIR_running(); }, std::chrono::seconds(5)));
    // Already running: nothing more is started.
    EXPECT_EQ(headtracking::run_faceTrackNoIR(), "");
    // The pause gives an unwanted second start time to record before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(starts(), 1U);
    // Values that name no program start nothing.
    EXPECT_EQ(headtracking::run_tracking_program("FaceTrackNoIR"), "");
    EXPECT_EQ(starts(), 1U);
}

TEST_F(HeadTracking, MissingProgramsAndFailedStartsAreQuiet) {
    zv::test::ScopedFakeRegistry registry;
    // The registry names a folder that no longer holds opentrack.exe.
    fs::create_directories(box / "opentrack");
    registry.set(zv::platform::RegistryRoot::current_user, zv::platform::RegistryView::view_64,
                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                 "{63F53541-A29E-4B53-825A-9B6F876A2BD6}_is1",
                 "InstallLocation", (box / "opentrack").string());
    // The registry's InstallLocation is where opentrack is looked up; a folder without
    // opentrack.exe throws, while run_opentrack only returns an empty string.
    EXPECT_THROW(headtracking::get_opentrack_path(), OpentrackNotInstalled);
    EXPECT_EQ(headtracking::run_opentrack(), "");
    // Without an override or a registry entry the TrackIR lookup throws, and run_TrackIR stays
    // quiet.
    EXPECT_THROW(headtracking::get_TrackIR_path(), TrackIRNotInstalled);
    EXPECT_EQ(headtracking::run_TrackIR(), "");

    // Found in the registry's folder.
    const fs::path exe = standin("opentrack/opentrack.exe");
    // Once the executable exists in the folder the registry names, that path is returned.
    EXPECT_EQ(headtracking::get_opentrack_path(), exe);

    // A file that cannot be run: told, not thrown.
    const fs::path broken = box.write("TrackIR/TrackIR5.exe", "not a program");
    zv::set_devmode_for_tests(zv::DevMode(json{{"trackir_path", broken.string()}}));
    // A failed start is reported through the returned notice and leaves no start in the record.
    const std::string notice = headtracking::run_tracking_program("TrackIR");
    EXPECT_NE(notice.find("TrackIR could not be started"), std::string::npos) << notice;
    EXPECT_EQ(starts(), 0U);
}

}  // namespace
