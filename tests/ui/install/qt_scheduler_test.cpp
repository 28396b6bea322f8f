// The Qt-timer scheduler: once, every N seconds, next frame and cancel.
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "gui/qt_scheduler.h"
#include "support/ui_fixtures.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;

// The callback is handed the elapsed time in seconds; a 0.05 s delay must report at least 0.04 s,
// which leaves slack for coarse timer ticks.
TEST(QtSchedulerTest, OnceRunsOnceAfterItsDelay) {
    QtScheduler scheduler;
    std::vector<double> calls;
    scheduler.schedule_once([&](double dt) { calls.push_back(dt); }, 0.05);
    ASSERT_TRUE(test::spin_until([&] { return !calls.empty(); }));
    EXPECT_GE(calls[0], 0.04);
    // A predicate that never holds just runs the event loop for the full 100 ms, so a second
    // firing of the one-shot callback would have time to show up in calls.
    test::spin_until([] { return false; }, 100ms);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(QtSchedulerTest, IntervalRepeatsUntilItCancelsItself) {
    QtScheduler scheduler;
    int calls = 0;
    Scheduler::Handle handle = 0;
    // The lambda captures handle by reference, so on its third call it reads the value stored here
    // once schedule_interval has returned, not the initial 0.
    handle = scheduler.schedule_interval(
        [&](double) {
            if (++calls == 3) {
                scheduler.cancel(handle);
            }
        },
        0.01);
    ASSERT_TRUE(test::spin_until([&] { return calls >= 3; }));
    // After the self-cancel the loop runs another 60 ms, six periods of 0.01 s, in which any
    // further tick would raise calls above 3.
    test::spin_until([] { return false; }, 60ms);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(QtSchedulerTest, CancelledCallbacksNeverRunAndUnknownHandlesAreIgnored) {
    QtScheduler scheduler;
    bool ran = false;
    const auto handle = scheduler.schedule_next_frame([&](double) { ran = true; });
    scheduler.cancel(handle);
    scheduler.cancel(handle);
    scheduler.cancel(987654);
    bool other = false;
    scheduler.schedule_next_frame([&](double) { other = true; });
    ASSERT_TRUE(test::spin_until([&] { return other; }));
    EXPECT_FALSE(ran);
}

// timer_interval_ms turns seconds into whole milliseconds and caps at INT_MAX: 2147483 s is
// 2147483000 ms and fits, while 2147484 s would be 2147484000 ms, above 2147483647, so it clamps;
// zero, negative and NaN all give 0.
TEST(QtSchedulerTest, PeriodsBeyondATimerAreClampedInsteadOfFiringAtOnce) {
    struct Row {
        double seconds;
        int ms;
    };
    const Row rows[] = {{0.05, 50},          {600, 600000},       {2147483, 2147483000}, {2147484, INT_MAX},
                        {3000000, INT_MAX},  {1e300, INT_MAX},    {0, 0},                {-5, 0},
                        {std::nan(""), 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(timer_interval_ms(r.seconds), r.ms) << r.seconds;
    }
    // Such timers wait; they do not run on every loop turn.
    QtScheduler scheduler;
    int calls = 0;
    // Both periods clamp to INT_MAX ms, so within the 100 ms spin neither fires: both stay pending
    // and calls() stays at zero.
    scheduler.schedule_interval([&](double) { ++calls; }, 3000000);
    scheduler.schedule_once([&](double) { ++calls; }, 2147484);
    test::spin_for(100ms);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(scheduler.pending(), 2u);
    EXPECT_EQ(scheduler.calls(), 0u);
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
