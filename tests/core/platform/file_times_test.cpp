/*
 * Tests converting FILETIME ticks to Unix seconds, rounding toward negative infinity: one tick
 * before the epoch gives -1, not 0. Tick 0 gives -11644473600, and a result of 2^33 seconds must
 * not be truncated to 32 bits.
 */
#include "utils/platform/file_times.h"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(FiletimeToUnixSeconds, RoundsDownOnBothSidesOf1970) {
    constexpr std::uint64_t epoch = 116'444'736'000'000'000;  // 1970-01-01 in FILETIME ticks
    // One second is 10,000,000 ticks of 100 ns.
    constexpr std::uint64_t second = 10'000'000;
    struct Row {
        const char* name;
        std::uint64_t ticks;
        std::int64_t seconds;
    };
    const Row rows[] = {
        {"1970", epoch, 0},
        {"one tick before 1970", epoch - 1, -1},
        {"one tick before the first second", epoch + second - 1, 0},
        {"the first second", epoch + second, 1},
        {"1601", 0, -11'644'473'600},
        {"2026-12-15", epoch + 1'797'292'800 * second + second / 2, 1'797'292'800},
        {"after 2106", epoch + (std::uint64_t{1} << 33) * second, std::int64_t{1} << 33},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(filetime_to_unix_seconds(row.ticks), row.seconds) << row.name;
    }
}

}  // namespace
}  // namespace zv::platform
