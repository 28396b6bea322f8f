/*
 * Tests run_admin against a fake pkexec script placed first on PATH. The script appends its
 * arguments to a "calls" file and exits with 126 when a "refuse" file sits beside it; otherwise it
 * execs the program. The program started is the probe helper, which writes its arguments, sleeps
 * or exits with a given code. A refusal or a missing pkexec yields a null task, while a started
 * program's own exit code is passed through.
 */
#include "utils/platform/admin.h"

#include <gtest/gtest.h>

#include "platform_env.h"
#include "support/sandbox.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in for pkexec that speaks its exit codes: 126 when the dialog is
// dismissed (here: a file "refuse" beside it exists), otherwise it runs the
// program, as the real one does after a successful authorisation.
constexpr const char* kFakePkexec = R"(
echo "$@" >> "$(dirname "$0")/calls"
if [ -e "$(dirname "$0")/refuse" ]; then exit 126; fi
exec "$@"
)";

TEST(Admin, RunsThroughPkexecWithArgumentsWhole) {
    test::Sandbox box;
    testing::write_script(box, "bin/pkexec", kFakePkexec);
    testing::ScopedPath path(box / "bin");
    const fs::path out = box / "argv.txt";

    // "a b" and the trailing backslash must each arrive as one unaltered argument; the probe
    // writes one argument per line.
    auto task = run_admin(ZV_PROBE_EXE, {"argv", out.string(), "a b", "ends\\"});
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->wait(), 0);
    EXPECT_EQ(task->returncode(), 0);
    EXPECT_EQ(test::read_file(out), "a b\nends\\\n");
    // The calls log proves the program was started through pkexec.
    EXPECT_NE(test::read_file(box / "bin" / "calls").find(ZV_PROBE_EXE), std::string::npos);

    auto sleeper = run_admin(ZV_PROBE_EXE, {"sleep", "300"});
    ASSERT_NE(sleeper, nullptr);
    // The probe sleeps 300 ms, so poll() reports it still running, and the longer poll sees it end
    // with 0.
    EXPECT_EQ(sleeper->poll(), std::nullopt) << "poll(0) returns at once while it runs";
    EXPECT_EQ(sleeper->poll(10000), 0);
    auto failing = run_admin(ZV_PROBE_EXE, {"exit", "5"});
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(failing->wait(), 5);
}

TEST(Admin, RefusalOrNoPkexecGivesNull) {
    test::Sandbox box;
    testing::write_script(box, "bin/pkexec", kFakePkexec);
    // The presence of this file makes the fake pkexec exit with 126 as a refusal.
    box.write("bin/refuse", "");
    const fs::path out = box / "argv.txt";
    {
        testing::ScopedPath path(box / "bin");
        EXPECT_EQ(run_admin(ZV_PROBE_EXE, {"argv", out.string(), "x"}), nullptr);
        EXPECT_FALSE(fs::exists(out)) << "nothing was started";
    }
    {
        // With only an empty directory on PATH, no pkexec can be found.
        testing::ScopedPath path(box / "empty", true);
        EXPECT_EQ(run_admin(ZV_PROBE_EXE, {"argv", out.string(), "x"}), nullptr);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Admin, AProgramThatEndsWith126AfterStartingIsNotARefusal) {
    test::Sandbox box;
    testing::write_script(box, "bin/pkexec", kFakePkexec);
    testing::ScopedPath path(box / "bin");
    // Here 126 comes from the program itself after pkexec started it, so a task is still returned.
    auto task = run_admin(ZV_PROBE_EXE, {"exit", "126"});
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->wait(), 126);
}

}  // namespace
}  // namespace zv::platform
