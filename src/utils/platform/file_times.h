// Windows file times (FILETIME: 100-nanosecond ticks since 1601-01-01 UTC)
// as the whole seconds since 1970 that a POSIX stat gives, and the halves
// the system gives them (and file sizes) in.
#pragma once

#include <cstdint>

namespace zv::platform {

// A 64-bit value that the system hands out in two 32-bit halves (file times,
// file sizes).
constexpr std::uint64_t join_halves(std::uint32_t high, std::uint32_t low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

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
