// Starting programs under Wine: arguments arrive whole through CreateProcess
// (quoted when needed), ShellExecuteEx "runas" (always quoted) and cmd /c.
#include <vector>

#include "check.h"
#include "utils/platform/admin.h"
#include "utils/platform/browser.h"
#include "utils/platform/platform_hooks.h"
#include "utils/platform/process_launcher.h"
#include "win_support.h"

using namespace zv::platform;
using namespace zv::wintest;

namespace {

// Each argument exercises a quoting rule of Windows command lines: an embedded space, a trailing
// backslash, an empty argument, embedded quotes, backslashes before a quote, doubled trailing
// backslashes, a path ending in a backslash, and non-ASCII bytes.
const std::vector<std::string> kArgs = {
    "with space", "ends\\", "", "say \"hi\"", "a\\\\\"b c", "trailing\\\\", "C:\\Program Files\\", "\xc3\xbcn\xc3\xaf",
};

// The expected output file holds each argument on its own line, in order.
std::string expected_lines() {
    std::string text;
    for (const auto& a : kArgs) text += a + "\n";
    return text;
}

std::vector<std::string> probe_argv(const std::string& out) {
    // The probe's "argv" mode takes the output file and then the arguments to record.
    std::vector<std::string> args = {wine_path(ZV_PROBE_EXE), "argv", out};
    args.insert(args.end(), kArgs.begin(), kArgs.end());
    return args;
}

}  // namespace

TEST_CASE(RunPassesEveryArgumentWhole) {
    Sandbox box;
    const std::string out = box.path("argv.txt");
    auto handle = run(probe_argv(out));
    REQUIRE(handle != nullptr);
    CHECK_EQ(handle->wait(), 0);
    CHECK_EQ(read_file(out), expected_lines());
}

TEST_CASE(RunAdminPassesEveryArgumentWhole) {
    Sandbox box;
    const std::string out = box.path("admin argv.txt");
    std::vector<std::string> args = probe_argv(out);
    // run_admin takes the program apart from its arguments. poll waits up to 30 seconds, then
    // returncode must report the same 0.
    auto task = run_admin(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    REQUIRE(task != nullptr);
    CHECK_EQ(task->poll(30000), std::optional<int>(0));
    CHECK_EQ(task->returncode(), std::optional<int>(0));
    CHECK_EQ(read_file(out), expected_lines());
}

TEST_CASE(RunThroughTheCommandInterpreter) {
    Sandbox box;
    const std::string out = box.path("shell argv.txt");
    // The second argument routes the start through the command interpreter, here with a spaced
    // argument.
    auto handle = run({wine_path(ZV_PROBE_EXE), "argv", out, "x y", "z"}, true);
    REQUIRE(handle != nullptr);
    CHECK_EQ(handle->wait(), 0);
    CHECK_EQ(read_file(out), "x y\nz\n");
}

TEST_CASE(PollTimesOutThenGivesTheExitCode) {
    auto handle = run({wine_path(ZV_PROBE_EXE), "sleep", "500"});
    REQUIRE(handle != nullptr);
    // The probe sleeps 500 ms, so poll(0) must return empty at once. The 30-second poll then waits
    // for the exit, and wait must pass on the child's exit code of 9.
    CHECK_EQ(handle->poll(0), std::optional<int>());
    CHECK_EQ(handle->poll(30000), std::optional<int>(0));
    auto failing = run({wine_path(ZV_PROBE_EXE), "exit", "9"});
    CHECK_EQ(failing->wait(), 9);
}

TEST_CASE(StartFailuresOtherThanElevationPropagate) {
    // Starting a program that does not exist must throw std::system_error rather than hand back a
    // null handle.
    CHECK_THROWS_AS(run({"C:\\nonexistent\\program.exe"}), std::system_error);
}

TEST_CASE(MissingDrivePathShowsTheBox) {
    std::vector<std::string> boxes;
    // The hook records the box as "title|message" instead of showing it. Clearing the hook
    // afterwards keeps it from catching boxes in later tests.
    set_messagebox_hook([&](const std::string& m, const std::string& t) { boxes.push_back(t + "|" + m); });
    open_hyperlink("C:\\Zorvane\\does not exist");
    set_messagebox_hook(nullptr);
    REQUIRE(boxes.size() == 1);
    CHECK_EQ(boxes[0], std::string("Can't open file or directory|The file or directory does not exist"));
}

ZV_TEST_MAIN
