// Windows file times (FILETIME: 100-nanosecond ticks since 1601-01-01 UTC)
// as the whole seconds since 1970 that a POSIX stat gives.
#pragma once

#include <cstdint>

namespace zv::platform {

// Rounded down like the seconds of a stat: a time just before 1970 is
// second -1, not 0.
constexpr std::int64_t filetime_to_unix_seconds(std::uint64_t filetime_ticks) {
    constexpr std::int64_t ticks_per_second = 10'000'000;
    constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
    const std::int64_t ticks = static_cast<std::int64_t>(filetime_ticks) - ticks_1601_to_1970;
    std::int64_t seconds = ticks / ticks_per_second;
    if (ticks % ticks_per_second < 0) {
        --seconds;
    }
    return seconds;
}

}  // namespace zv::platform
