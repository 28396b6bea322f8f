// The "symlink_mod" task in a real child process: what the mod list learns
// when the player declines deleting a directory that stands in the way.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sandbox.h"
#include "utils/para/para.h"
#include "utils/paths.h"
#include "utils/scheduler.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(SymlinkTask, ADeclinedDeletionIsReportedAsDeclined) {
    // Without a display the child's yes/no box cannot open, which counts as
    // "no".
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    test::Sandbox box;
    para::set_child_executable(ZV_LAUNCHER_EXE);
    para::set_child_log_file(box / "child.log");
    box.write("mods/@A/keep.txt", "player's file");
    fs::create_directories(box / "found/@A");

    struct Row {
        const char* what;
        bool occupied;
        json expected;
    } rows[] = {
        {"a non-empty directory in the way, deletion declined", true, {{"declined", true}}},
        {"nothing in the way", false, {{"real_location", paths::to_utf8(box / "found/@A")}}},
    };
    for (const auto& row : rows) {
        if (!row.occupied) {
            fs::remove_all(box / "mods/@A");
        }
        ManualScheduler clock;
        std::vector<json> resolved;
        auto task = para::protected_para(
            "symlink_mod", json::array({paths::to_utf8(box / "mods/@A"), paths::to_utf8(box / "found/@A")}),
            "symlink_mod", para::Para::Then{[&](const json& d) { resolved.push_back(d); }, {}, {}}, false, &clock);
        ASSERT_TRUE(test::wait_for(
            [&] {
                clock.advance(para::Para::HANDLE_MESSAGES_INTERVAL);
                return !task->is_open();
            },
            30s, 2ms));
        EXPECT_EQ(resolved, std::vector<json>{row.expected}) << row.what;
        EXPECT_EQ(fs::is_symlink(box / "mods/@A"), !row.occupied) << row.what;
        if (row.occupied) {
            EXPECT_EQ(test::read_file(box / "mods/@A/keep.txt"), "player's file") << "declined: nothing changes";
        }
    }
    para::wait_for_children();
}

}  // namespace
}  // namespace zv::sync
