// Cost of a background task: spawning the launcher as a task child, its
// start-up until its first message arrives, and the whole round trip (spawn,
// task sent, resolve read, child ended). Baseline: spawning and reaping
// /bin/true in the same run. Children run without any display, so a child
// that touched the user-interface toolkit would fail here.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "utils/para/para.h"
#include "utils/scheduler.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double spawn_true() {
    auto start = Clock::now();
    pid_t pid = 0;
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    waitpid(pid, nullptr, 0);
    return ms_since(start);
}

struct Trip {
    double first_message_ms = -1;
    double round_trip_ms = -1;
    bool resolved = false;
};

Trip round_trip() {
    zv::ManualScheduler clock;
    Trip trip;
    auto start = Clock::now();
    auto para = zv::para::Para::create("test_echo", nlohmann::json::array({"payload"}), "bench", false, &clock);
    para->then([&](const nlohmann::json&) { trip.resolved = true; });
    para->run();
    auto deadline = start + std::chrono::seconds(20);
    while (para->is_open() && Clock::now() < deadline) {
        clock.advance(zv::para::Para::HANDLE_MESSAGES_INTERVAL);
        if (trip.first_message_ms < 0 && para->state() != "pending") {
            trip.first_message_ms = ms_since(start);
        }
        if (para->is_open()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    trip.round_trip_ms = ms_since(start);
    return trip;
}

}  // namespace

int main() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    zv::para::set_child_executable(ZV_LAUNCHER_EXE);

    constexpr int runs = 15;
    std::vector<double> baseline, first, trips;
    round_trip();  // warm the page cache
    for (int i = 0; i < runs; ++i) {
        baseline.push_back(spawn_true());
        Trip t = round_trip();
        if (!t.resolved) {
            std::printf("para task round trip: failed (no resolve)\n");
            return 1;
        }
        first.push_back(t.first_message_ms);
        trips.push_back(t.round_trip_ms);
    }
    double base = median(baseline);
    double trip = median(trips);
    std::printf("process spawn baseline /bin/true: %.2f ms\n", base);
    std::printf("para child start-up until first message: %.2f ms\n", median(first));
    std::printf("para task round trip: %.2f ms\n", trip);
    std::printf("ratio para task round trip: %.1f (target < 100)\n", trip / base);
    return 0;
}
