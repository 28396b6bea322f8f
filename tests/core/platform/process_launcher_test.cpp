/*
 * Tests that run() starts a program with every argument intact or through the shell, that its
 * handles report wait, poll and return codes, and how start failures are handled. StartersGuard
 * puts test callables in place of the normal starter and the admin starter through
 * use_starters_for_tests. BoxRecorder hooks the message box so error dialogs are captured as Box
 * entries instead of shown. Both reset their hook in the destructor, so a test must keep them
 * alive across its run() call, and both are non-copyable so that reset happens once.
 */
#include "utils/platform/process_launcher.h"

#include <gtest/gtest.h>

#include <sstream>
#include <system_error>

#include "platform_env.h"
#include "support/sandbox.h"
#include "utils/platform/platform_hooks.h"
#include "utils/platform/posix_spawn_util.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One captured message box, with the message first and the title second, in the order the hook
// passes them.
struct Box {
    std::string message;
    std::string title;
};

// Collects critical message boxes instead of showing them.
class BoxRecorder {
public:
    // The hook captures this and appends every box to boxes, so the recorder must outlive any call
    // that could show a box.
    BoxRecorder() {
        set_messagebox_hook([this](const std::string& m, const std::string& t) { boxes.push_back({m, t}); });
    }
    // Clearing the hook means no later call can reach this destroyed recorder.
    ~BoxRecorder() { set_messagebox_hook(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;
    std::vector<Box> boxes;
};

class StartersGuard {
public:
    // The tests pass a pair of callables: first the normal start, then the admin start that takes
    // the program and its arguments separately.
    explicit StartersGuard(Starters s) { use_starters_for_tests(std::move(s)); }
    // Resetting to an empty Starters means no later test runs with these test callables.
    ~StartersGuard() { use_starters_for_tests({}); }
    StartersGuard(const StartersGuard&) = delete;
    StartersGuard& operator=(const StartersGuard&) = delete;
};

// Splits on line breaks with getline. A trailing break yields no final empty entry, so "a\n\nb\n"
// gives {"a", "", "b"}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The probe's argv mode writes each argument it received on its own line. The file therefore shows
// whether a space, a trailing backslash, an empty argument and non-ASCII text arrived unsplit and
// unchanged.
TEST(ProcessLauncher, StartsTheProgramWithEveryArgumentWhole) {
    test::Sandbox box;
    const fs::path out = box / "argv.txt";
    const std::vector<std::string> args = {"with space", "ends\\", "", "ünï"};
    std::vector<std::string> program = {ZV_PROBE_EXE, "argv", out.string()};
    program.insert(program.end(), args.begin(), args.end());
    auto handle = run(program);
    ASSERT_NE(handle, nullptr);
    // wait returns the exit code, and afterwards returncode holds the same value.
    EXPECT_EQ(handle->wait(), 0);
    EXPECT_EQ(handle->returncode(), 0);
    EXPECT_EQ(test::read_file(out), "with space\nends\\\n\nünï\n");
}

// poll(0) gives nullopt while the sleeper runs, and returncode stays empty until the exit is seen.
// poll with the larger limit then returns the exit code once the sleep ends.
TEST(ProcessLauncher, PollsWithATimeoutAndRunsThroughTheShell) {
    test::Sandbox box;
    auto sleeper = run({ZV_PROBE_EXE, "sleep", "400"});
    EXPECT_EQ(sleeper->poll(0), std::nullopt);
    EXPECT_EQ(sleeper->returncode(), std::nullopt);
    EXPECT_EQ(sleeper->poll(10000), 0);

    const fs::path out = box / "shell.txt";
    // With the second argument true, the first element is a shell script and the following
    // elements become its positional parameters starting at $0. So $0 prints from-shell, and the
    // script's exit 7 becomes the wait result.
    auto shell = run({"echo \"$0\" > '" + out.string() + "'; exit 7", "from-shell"}, true);
    EXPECT_EQ(shell->wait(), 7);
    EXPECT_EQ(test::read_file(out), "from-shell\n");
}

// A start failure other than elevation required, here a missing program, is rethrown as
// system_error. The admin starter is not tried and no box is shown.
TEST(ProcessLauncher, OtherStartFailuresPropagate) {
    BoxRecorder recorder;
    bool elevated = false;
    StartersGuard guard({nullptr, [&](const std::string&, const std::vector<std::string>&) {
                             elevated = true;
                             return std::unique_ptr<AdminTask>();
                         }});
    EXPECT_THROW(run({"/nonexistent/zv-program"}), std::system_error);
    EXPECT_FALSE(elevated);
    EXPECT_TRUE(recorder.boxes.empty());
}

// The start callable always throws kErrorElevationRequired, so run falls back to the admin starter
// with the program as exe and the rest as args. The fake admin starter wraps a real probe that
// exits 3, so wait gives 3.
TEST(ProcessLauncher, ElevationRequiredFallsBackToRunAdmin) {
    std::vector<std::string> admin_call;
    auto start = [](const std::vector<std::string>&, bool) -> std::unique_ptr<ProcessHandle> {
        throw std::system_error(kErrorElevationRequired, std::system_category(), "CreateProcess");
    };
    BoxRecorder recorder;
    StartersGuard guard({start, [&](const std::string& exe, const std::vector<std::string>& args) {
                             admin_call = {exe};
                             admin_call.insert(admin_call.end(), args.begin(), args.end());
                             // spawn's result is cast to intptr_t to build the AdminTask around a
                             // really running process.
                             return std::make_unique<AdminTask>(
                                 static_cast<std::intptr_t>(spawn({ZV_PROBE_EXE, "exit", "3"}, false)));
                         }});
    auto handle = run({"C:\\TS3\\package_inst.exe", "-silent", "C:\\a b\\x.ts3_plugin"});
    ASSERT_NE(handle, nullptr);
    // run returns the AdminTask object itself as the handle.
    EXPECT_NE(dynamic_cast<AdminTask*>(handle.get()), nullptr);
    EXPECT_EQ(handle->wait(), 3);
    EXPECT_EQ(admin_call,
              (std::vector<std::string>{"C:\\TS3\\package_inst.exe", "-silent", "C:\\a b\\x.ts3_plugin"}));
    EXPECT_TRUE(recorder.boxes.empty());
}

// When the admin starter gives null, meaning elevation was refused, run returns null. It shows
// exactly one box titled Error!, which names the program path but none of its arguments.
TEST(ProcessLauncher, RefusedElevationShowsOneBoxAndGivesNull) {
    auto start = [](const std::vector<std::string>&, bool) -> std::unique_ptr<ProcessHandle> {
        throw std::system_error(kErrorElevationRequired, std::system_category(), "CreateProcess");
    };
    BoxRecorder recorder;
    StartersGuard guard({start, [](const std::string&, const std::vector<std::string>&) {
                             return std::unique_ptr<AdminTask>();
                         }});
    EXPECT_EQ(run({"C:\\Games\\Arma 3\\arma3_x64.exe", "-nosplash"}, true), nullptr);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].title, "Error!");
    const std::vector<std::string> expected = {
        "",
        "A program that requires administrator rights could not be run:",
        "",
        "C:\\Games\\Arma 3\\arma3_x64.exe",
        "",
        "THE LAUNCHER MAY WORK INCORRECTLY FROM THIS POINT ON!",
        "",
        "To fix this, either run the launcher as an administrator",
        "(not recommended) or reconfigure the program:",
        "",
        "-Right-click on the program",
        "-Select \"Properties\"",
        "-Open the \"Compatibility\" tab",
        "-Uncheck \"Run this program as an Administrator\"",
        "",
    };
    // getline drops the empty piece after the last line break.
    std::vector<std::string> got = lines(recorder.boxes[0].message);
    // The message begins and ends with a line break. The leading break gives the first empty
    // entry, and pushing back the piece getline dropped makes the 15 entries line up.
    got.push_back("");
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.size(), 15u);
}

}  // namespace
}  // namespace zv::platform
