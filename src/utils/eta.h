// Remaining-time estimate for a download, shown as "H:MM:SS" or "M:SS".
// The shown time counts down smoothly between estimates and is corrected
// from the recent download rates at most every 3 to 30 seconds.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace zv {

class Eta {
public:
    // Seconds on a wall clock; tests pass their own.
    using Clock = std::function<double()>;

    static constexpr std::size_t sample_count = 20;
    static constexpr double min_rate = 5 * 1024;  // bytes per second

    explicit Eta(Clock clock = {});

    // Feeds one rate sample (bytes per second) with the wanted and done byte
    // counts and answers the text to show; empty while any of the last 20
    // samples is below 5 KiB/s.
    std::string calculate_eta(double download_rate, std::int64_t total_wanted,
                              std::int64_t total_done);

private:
    Clock clock_;
    std::deque<double> samples_;
    double last_time_ = 0;
    std::optional<double> last_eta_;
};

// Whole seconds as "H:MM:SS" when there are hours, else "M:SS".
std::string format_eta(std::int64_t seconds);

}  // namespace zv
