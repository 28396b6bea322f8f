// Shared by the task tests: driving the window's clock until a task ends,
// and a watchdog that ends a run whose window side and child wait for each
// other.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "utils/para/para.h"
#include "utils/scheduler.h"

namespace zv::wintest {

using Clock = std::chrono::steady_clock;

// Runs the window's clock until the task has ended, as fast as the polls
// go; returns the longest time one poll kept the window thread.
inline double poll_until_ended(ManualScheduler& clock, para::Para& task) {
    double longest = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    while (task.is_open() && Clock::now() < deadline) {
        const auto start = Clock::now();
        clock.advance(0.1);
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return longest;
}

// Ends the test run when the window side and a child wait for each other.
class Watchdog {
public:
    explicit Watchdog(int seconds) {
        thread_ = std::thread([this, seconds] {
            const auto deadline = Clock::now() + std::chrono::seconds(seconds);
            while (!done_ && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done_) {
                std::printf("FAILED: the window side is still blocked after %d s (deadlock)\n", seconds);
                std::fflush(stdout);
                ExitProcess(3);
            }
        });
    }
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace zv::wintest
