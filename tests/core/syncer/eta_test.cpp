/*
 * Tests the download time estimate against a fake clock that the test moves by hand. It checks
 * when a new rate sample shows an estimate or hides it, and how a shown estimate counts down with
 * elapsed time until its validity period ends and is then recomputed. format_eta turns whole
 * seconds into text. Each Eta reads the FakeClock's current now on every call.
 */
#include "utils/eta.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// clock() captures this, so the FakeClock must outlive the Eta built from it.
struct FakeClock {
    double now = 1'000'000;
    Eta::Clock clock() {
        return [this] { return now; };
    }
};

TEST(Eta, ShownAfterTwentyFastSamplesAndHiddenByOneSlowSample) {
    FakeClock t;
    Eta eta(t.clock());
    std::string shown;
    for (int i = 0; i < 20; ++i) {
        shown = eta.calculate_eta(6000, 700'000, 100'000);
    }
    EXPECT_EQ(shown, "1:40");  // 600000 bytes at 6000 B/s

    // One slower sample hides the estimate. After it, nineteen fast samples one second apart still
    // show nothing, and the twentieth shows it again.
    EXPECT_EQ(eta.calculate_eta(5000, 700'000, 100'000), "");
    for (int i = 0; i < 19; ++i) {
        t.now += 1;
        EXPECT_EQ(eta.calculate_eta(6000, 700'000, 100'000), "") << "pass " << i;
    }
    t.now += 1;
    EXPECT_NE(eta.calculate_eta(6000, 700'000, 100'000), "");
}

TEST(Eta, FirstFastSampleGivesAnEstimate) {
    FakeClock t;
    Eta eta(t.clock());
    EXPECT_EQ(eta.calculate_eta(10240, 10240 * 125, 0), "2:05");
}

TEST(Eta, CountsDownBetweenEstimatesAndCorrectsAfterTheValidityPeriod) {
    struct Row {
        double estimate;  // seconds, from 1 MiB/s
        double validity;  // seconds the estimate stands
    };
    const Row rows[] = {{5, 3}, {30, 6}, {120, 10}, {7200, 30}};
    const double rate = 1 << 20;
    for (const auto& row : rows) {
        FakeClock t;
        Eta eta(t.clock());
        const auto wanted = static_cast<std::int64_t>(row.estimate * rate);
        ASSERT_EQ(eta.calculate_eta(rate, wanted, 0), format_eta(static_cast<std::int64_t>(row.estimate)));

        // Nothing downloaded meanwhile: the real estimate stays the same, but
        // the shown one counts down until the period has passed.
        t.now += row.validity - 0.5;
        // For the {30, 6} row, 5.5 s later the shown value is 30 - 5.5 = 24.5, cut to 24, giving
        // 0:24. One more second passes the 6 s period, and the estimate returns to 0:30.
        EXPECT_EQ(eta.calculate_eta(rate, wanted, 0),
                  format_eta(static_cast<std::int64_t>(row.estimate - (row.validity - 0.5))))
            << "estimate " << row.estimate;
        t.now += 1;
        EXPECT_EQ(eta.calculate_eta(rate, wanted, 0), format_eta(static_cast<std::int64_t>(row.estimate)))
            << "estimate " << row.estimate;
    }
}

TEST(Eta, RunningEstimateNeverGoesBelowZero) {
    FakeClock t;
    Eta eta(t.clock());
    ASSERT_EQ(eta.calculate_eta(1 << 20, 2 << 20, 0), "0:02");
    t.now += 2.9;  // still inside the 3 s period of a 2 s estimate
    EXPECT_EQ(eta.calculate_eta(1 << 20, 2 << 20, 0), "0:00");
}

TEST(FormatEta, HoursAppearOnlyWhenThereAreAny) {
    struct Row {
        std::int64_t seconds;
        const char* text;
    };
    // Minutes get two digits only after an hour: 3725 s is 1 h 2 min 5 s, giving 1:02:05, while 61
    // s gives 1:01.
    const Row rows[] = {{0, "0:00"},       {59, "0:59"},        {61, "1:01"},
                        {3599, "59:59"},   {3600, "1:00:00"},   {3725, "1:02:05"},
                        {36000, "10:00:00"}};
    for (const auto& row : rows) {
        EXPECT_EQ(format_eta(row.seconds), row.text) << row.seconds;
    }
}

}  // namespace
}  // namespace zv
