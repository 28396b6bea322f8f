/*
 * Tests ManualScheduler, a clock that moves only when advance() is called. An advance fires the
 * one-shot timers, interval timers and next-frame callbacks that fall due within it. The tests
 * check firing order, the elapsed time passed to callbacks, cancellation (including a callback
 * cancelling itself), callbacks rescheduled during a frame, and degenerate delays.
 */
#include "utils/scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zv {
namespace {

TEST(ManualScheduler, TimersFireAtTheirDeadlinesInOrder) {
    ManualScheduler clock;
    std::vector<std::string> calls;
    clock.schedule_once([&](double dt) { calls.push_back("once " + std::to_string(dt)); }, 0.25);
    auto every = clock.schedule_interval([&](double) { calls.push_back("tick"); }, 0.1);

    // Advancing 0.2 fires the 0.1 interval twice in a single step. The 0.25 one-shot is not yet
    // due.
    clock.advance(0.2);
    EXPECT_EQ(calls, (std::vector<std::string>{"tick", "tick"}));
    clock.advance(0.05);
    ASSERT_EQ(calls.size(), 3u);
    // The one-shot receives its full delay of 0.25, even though it was reached across two advances
    // (0.2 + 0.05).
    EXPECT_EQ(calls[2], "once " + std::to_string(0.25));

    clock.cancel(every);
    clock.advance(1.0);
    EXPECT_EQ(calls.size(), 3u) << "a cancelled interval never fires again";
    // Nothing is left pending: the one-shot was removed once it fired, and the interval was
    // cancelled.
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(ManualScheduler, TenStepsOfAPollPeriodGiveTenPolls) {
    ManualScheduler clock;
    int polls = 0;
    std::vector<double> dts;
    clock.schedule_interval([&](double dt) { ++polls; dts.push_back(dt); }, 0.1);
    for (int i = 0; i < 10; ++i) {
        // Ten steps of 0.1 must give ten polls, even though 0.1 is not exact in binary floating
        // point.
        clock.advance(0.1);
    }
    EXPECT_EQ(polls, 10);
    for (double dt : dts) {
        EXPECT_DOUBLE_EQ(dt, 0.1);
    }
    EXPECT_DOUBLE_EQ(clock.now(), 1.0);
}

TEST(ManualScheduler, CallbackMayCancelItselfAndNextFrameRunsFirst) {
    ManualScheduler clock;
    std::vector<std::string> calls;
    // The lambda captures self by reference, so when it fires it reads the handle assigned below.
    Scheduler::Handle self = 0;
    self = clock.schedule_interval(
        [&](double) {
            calls.push_back("interval");
            clock.cancel(self);
        },
        0.1);
    clock.schedule_next_frame([&](double) { calls.push_back("frame"); });
    clock.advance(0.5);
    // The next-frame callback runs before the interval callback, although both are due within the
    // same advance.
    EXPECT_EQ(calls, (std::vector<std::string>{"frame", "interval"}));
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(ManualScheduler, CallbacksScheduledDuringAFrameWaitForTheNext) {
    ManualScheduler clock;
    int frames = 0;
    std::function<void(double)> again = [&](double) {
        ++frames;
        // Rescheduling from inside the callback does not run it again in the same frame. Each
        // advance(0) therefore runs it exactly once rather than looping.
        clock.schedule_next_frame(again);
    };
    clock.schedule_next_frame(again);
    clock.advance(0);
    clock.advance(0);
    EXPECT_EQ(frames, 2);
}

TEST(ManualScheduler, HugeAndMeaninglessDelaysNeitherOverflowNorSpin) {
    ManualScheduler clock;
    int huge = 0;
    int at_once = 0;
    // A 1e300 interval and a 3e12 one-shot do not fire within a day, and do not overflow. NaN and
    // negative delays fire at once. Only the two huge timers remain pending.
    clock.schedule_interval([&](double) { ++huge; }, 1e300);
    clock.schedule_once([&](double) { ++huge; }, 3e12);
    clock.schedule_once([&](double) { ++at_once; }, std::nan(""));
    clock.schedule_once([&](double) { ++at_once; }, -1);
    clock.advance(86400);
    EXPECT_EQ(huge, 0);
    EXPECT_EQ(at_once, 2);
    EXPECT_EQ(clock.pending(), 2u);
}

}  // namespace
}  // namespace zv
