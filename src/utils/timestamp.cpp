/*
 * Writes and reads release timestamps and prints instants in UTC. create_timestamp and
 * parse_timestamp share one range check (years 1 to 9999), and format_utc prints what
 * parse_timestamp returns.
 */
#include "utils/timestamp.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace zv::timestamp {

namespace {
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr double min_epoch = -62135596800.0;
constexpr double max_epoch = 253402300799.0;
}  // namespace

// localtime_s and localtime_r fill the caller's struct instead of a shared static one, so
// concurrent calls do not overwrite each other.
std::tm local_time(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

std::string create_timestamp(double epoch_seconds) {
    if (!std::isfinite(epoch_seconds) || epoch_seconds < min_epoch || epoch_seconds > max_epoch) {
        throw TimestampError(fmt::format("Timestamp: epoch out of range: {}", epoch_seconds));
    }
    // Truncation goes toward zero: 12.9 gives 12, and -1.5 gives -1.
    const auto seconds = static_cast<std::time_t>(std::trunc(epoch_seconds));
    const std::tm local = local_time(seconds);
    char date[32];
    std::strftime(date, sizeof(date), "%Y-%m-%d", &local);
    return fmt::format("{}_{}", date, static_cast<long long>(seconds));
}

UtcTime parse_timestamp(std::string_view text) {
    const auto first = text.find('_');
    if (first == std::string_view::npos) {
        throw TimestampError(fmt::format("Timestamp: no underscore in \"{}\"", text));
    }
    // Only the field between the first and second underscore is read: "d_12.5_x" yields "12.5".
    auto field = text.substr(first + 1);
    field = field.substr(0, field.find('_'));
    double value = 0;
    const auto* end = field.data() + field.size();
    // The fixed format takes no exponent, so "1e3" stops early and fails the ptr check.
    const auto [ptr, ec] = std::from_chars(field.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || field.empty()) {
        throw TimestampError(fmt::format("Timestamp: not a number of seconds: \"{}\"", field));
    }
    if (!std::isfinite(value) || value < min_epoch || value > max_epoch) {
        throw TimestampError(fmt::format("Timestamp: out of range: \"{}\"", field));
    }
    // After the range check, value * 1e6 stays below about 2.6e17, well within long long; 12.5
    // becomes 12500000 microseconds.
    const auto micros = static_cast<long long>(std::llround(value * 1e6));
    return UtcTime(std::chrono::microseconds(micros));
}

std::string format_utc(UtcTime time) {
    using namespace std::chrono;
    // floor rounds toward the past, so one second before the epoch lands on the previous day at
    // 23:59:59 rather than on a negative time of day.
    const auto day = floor<days>(time);
    const year_month_day ymd(day);
    const hh_mm_ss<microseconds> hms(time - day);
    auto text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                            hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (hms.subseconds().count() != 0) {
        text += fmt::format(".{:06}", hms.subseconds().count());
    }
    return text;
}

}  // namespace zv::timestamp
