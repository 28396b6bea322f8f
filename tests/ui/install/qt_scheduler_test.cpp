// The Qt-timer scheduler: once, every N seconds, next frame and cancel.
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <vector>

#include "gui/qt_scheduler.h"
#include "support/ui_fixtures.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;

TEST(QtSchedulerTest, OnceRunsOnceAfterItsDelay) {
    QtScheduler scheduler;
    std::vector<double> calls;
    scheduler.schedule_once([&](double dt) { calls.push_back(dt); }, 0.05);
    ASSERT_TRUE(test::spin_until([&] { return !calls.empty(); }));
    EXPECT_GE(calls[0], 0.04);
    test::spin_until([] { return false; }, 100ms);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(QtSchedulerTest, IntervalRepeatsUntilItCancelsItself) {
    QtScheduler scheduler;
    int calls = 0;
    Scheduler::Handle handle = 0;
    handle = scheduler.schedule_interval(
        [&](double) {
            if (++calls == 3) {
                scheduler.cancel(handle);
            }
        },
        0.01);
    ASSERT_TRUE(test::spin_until([&] { return calls >= 3; }));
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

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
