// Background tasks over the Windows task pipe, with real child processes:
// this executable is its own task child. The window's side never waits for
// a child to read: arguments over 1 MB travel both ways, and both directions
// filled at once end in a resolve rather than in two processes waiting for
// each other.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "check.h"
#include "utils/para/child_entry.h"
#include "utils/para/connection_wrapper.h"
#include "utils/para/para.h"
#include "utils/para/task_registry.h"
#include "utils/scheduler.h"
#include "para_support.h"
#include "win_support.h"

using namespace zv;
using namespace zv::para;
using namespace zv::wintest;
using Json = nlohmann::json;

namespace {

volatile int* volatile g_null = nullptr;

void register_win_tasks() {
    register_task("win_echo", [](ConnectionWrapper& con, const Json& args) { con.resolve({{"args", args}}); });
    // Sends args[0] progress messages of args[1] bytes without reading, then
    // takes args[2] "fill" commands and resolves with what it got.
    register_task("win_flood", [](ConnectionWrapper& con, const Json& args) {
        const int count = args[0].get<int>();
        const std::string payload(args[1].get<std::size_t>(), 'p');
        const int expected = args[2].get<int>();
        for (int i = 0; i < count; ++i) con.progress({{"msg", "flood"}, {"payload", payload}}, 0.5);
        int received = 0;
        std::size_t bytes = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (received < expected && Clock::now() < deadline && !con.broken_pipe()) {
            Json message = con.receive_message();
            if (message.is_null()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (message.value("command", "") == "fill") {
                ++received;
                bytes += message["params"].get<std::string>().size();
            }
        }
        con.resolve({{"received", received}, {"bytes", bytes}});
    });
}

}  // namespace

TEST_CASE(ArgumentsOverAMegabyteTravelBothWays) {
    Watchdog watchdog(150);
    ManualScheduler clock;
    std::string big;
    for (int i = 0; big.size() < 1536 * 1024; ++i) big += "Zorvane \xc3\xa4\xe6\x97\xa5 " + std::to_string(i) + "\n";
    const Json args = Json::array({big, Json::array({1, 2, 3})});
    auto task = Para::create("win_echo", args, "win_echo", false, &clock);
    const auto start = Clock::now();
    task->run();
    const double run_took = std::chrono::duration<double>(Clock::now() - start).count();
    const double longest_poll = poll_until_ended(clock, *task);
    std::printf("  run() kept the window %.1f ms, the longest poll %.1f ms\n", run_took * 1000, longest_poll * 1000);
    CHECK_EQ(task->state(), std::string("resolved"));
    CHECK(task->lastdata().value("args", Json()) == args);
}

TEST_CASE(BothDirectionsFullAtOnceEndInAResolve) {
    Watchdog watchdog(150);
    ManualScheduler clock;
    constexpr int messages = 40;
    constexpr std::size_t size = 100 * 1000;  // 4 MB each way, far beyond the pipes' buffers
    auto task = Para::create("win_flood", Json::array({messages, size, messages}), "win_flood", false, &clock);
    int progress = 0;
    task->add_progress_handler([&](const Json& data, double) {
        if (data.value("payload", std::string()).size() == size) ++progress;
    });
    task->run();
    // The child fills its direction and reads nothing yet; every command
    // must still leave the window thread at once.
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i) task->send_message("fill", std::string(size, 'f'));
    const double sends_took = std::chrono::duration<double>(Clock::now() - start).count();
    const double longest_poll = poll_until_ended(clock, *task);
    std::printf("  %d sends of %zu bytes kept the window %.1f ms, the longest poll %.1f ms\n", messages, size,
                sends_took * 1000, longest_poll * 1000);
    REQUIRE(task->state() == "resolved");
    CHECK_EQ(progress, messages);
    CHECK_EQ(task->lastdata().value("received", 0), messages);
    CHECK_EQ(task->lastdata().value("bytes", std::size_t{0}), messages * size);
}

TEST_CASE(ACrashedChildIsReportedWithItsCode) {
    Watchdog watchdog(150);
    ManualScheduler clock;
    auto task = Para::create("win_crash", Json::array(), "win_crash", false, &clock);
    task->run();
    poll_until_ended(clock, *task);
    CHECK_EQ(task->state(), std::string("rejected"));
    const std::string msg = task->lastdata().value("msg", std::string());
    std::printf("  %s\n", msg.c_str());
    CHECK(contains(msg, "[win_crash] Child process terminated unexpectedly with code -1073741819."));
    CHECK(contains(msg, "network interfaces"));
}

int main(int argc, char** argv) {
    register_win_tasks();
    register_task("win_crash", [](ConnectionWrapper& con, const Json&) {
        con.progress({{"msg", "about to fail"}});
        *g_null = 1;
    });
    if (is_child_invocation(argc, argv)) return run_child(argc, argv);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    set_child_executable(self);
    return run_all();
}
