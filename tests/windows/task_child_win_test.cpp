// Background tasks run by the real task child (zv_task_child, the launcher's
// child start without the user interface) over the Windows task pipe.
#include <windows.h>

#include <string>

#include "check.h"
#include "para_support.h"
#include "utils/para/para.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/scheduler.h"
#include "win_support.h"

using namespace zv;
using namespace zv::para;
using namespace zv::wintest;
using Json = nlohmann::json;

TEST_CASE(TheRealChildEchoesArgumentsOverAMegabyte) {
    Watchdog watchdog(150);
    ManualScheduler clock;
    std::string big;
    // Repeats a multibyte UTF-8 word plus a counter until the text passes 1200 KiB, so the
    // argument crosses a megabyte and must arrive byte for byte.
    for (int i = 0; big.size() < 1200 * 1024; ++i) big += "\xd0\x9c\xd0\xbe\xd0\xb4 " + std::to_string(i) + "\n";
    const Json args = Json::array({big});
    // With a ManualScheduler the task advances only when poll_until_ended polls it; that helper
    // returns the longest single poll in seconds, printed here in milliseconds.
    auto task = Para::create("test_echo", args, "test_echo", false, &clock);
    task->run();
    const double longest_poll = poll_until_ended(clock, *task);
    std::printf("  the longest poll kept the window %.1f ms\n", longest_poll * 1000);
    CHECK_EQ(task->state(), std::string("resolved"));
    // The echo task hands its arguments back under "args" in its last data, so equality proves the
    // whole text survived the pipe.
    CHECK(task->lastdata().value("args", Json()) == args);
}

// The child answers every command with a progress message carrying it: the
// window's 4 MB of commands and the child's 4 MB of answers fill both
// directions at once.
TEST_CASE(TheRealChildWithBothDirectionsFull) {
    Watchdog watchdog(150);
    ManualScheduler clock;
    constexpr int commands = 40;
    // 40 commands of 100,000 bytes each make the 4 MB sent; each echoed answer is as large, giving
    // the 4 MB coming back.
    const std::string payload(100 * 1000, 'c');
    auto task = Para::create("test_commands", Json::array(), "test_commands", false, &clock);
    int answered = 0;
    // Counts only answers whose echoed params equal the payload, so answered reaches 40 only if
    // every command came back intact.
    task->add_progress_handler([&](const Json& data, double) {
        if (data.contains("received") && data["received"].value("params", std::string()) == payload) ++answered;
    });
    task->run();
    // All commands are queued before any polling, so neither side is drained while both directions
    // fill.
    for (int i = 0; i < commands; ++i) task->send_message("fill", payload);
    task->request_termination();
    poll_until_ended(clock, *task);
    CHECK_EQ(task->state(), std::string("resolved"));
    CHECK_EQ(answered, commands);
    // Termination was requested after the commands, and the task still ends resolved, with
    // "terminated" as its last message.
    CHECK_EQ(task->lastdata().value("msg", std::string()), std::string("terminated"));
}

TEST_CASE(AFailureInTheRealChildIsRejectedWithDetails) {
    Watchdog watchdog(150);
    ManualScheduler clock;
    // protected_para starts the task itself, so no run() call precedes the polling.
    auto task = protected_para("test_throw", Json::array({"the disk is gone"}), "test_throw", std::nullopt, false,
                               &clock);
    poll_until_ended(clock, *task);
    CHECK_EQ(task->state(), std::string("rejected"));
    const std::string details = task->lastdata().value("details", std::string());
    std::printf("%s\n", details.c_str());
    CHECK(details.starts_with("An error occurred in a subprocess:\nBuild: "));
    CHECK(contains(details, "runtime_error: the disk is gone"));
}

int main() {
    // Every case launches the real child, so its path, converted to wide text, must be set before
    // run_all.
    set_child_executable(platform::to_wide(wine_path(ZV_TASK_CHILD_EXE)));
    return run_all();
}
