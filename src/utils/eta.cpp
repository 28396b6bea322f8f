/*
 * Turns a sliding window of rate samples into remaining-time text. calculate_eta averages the last
 * sample_count rates and divides the missing bytes by that average. It keeps a stored estimate
 * that counts down with the clock between corrections. A fresh estimate replaces the stored one
 * only after a validity period, chosen from the smaller of the fresh and counted-down values, has
 * passed. format_eta renders the counted-down whole seconds.
 */
#include "utils/eta.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

namespace zv {

namespace {

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// How long an estimate stands before it is replaced: long estimates change
// slowly, so they are corrected less often.
double validity_period(std::optional<double> eta) {
    if (!eta) {
        return 3;
    }
    if (*eta > 3600) {
        return 30;
    }
    if (*eta > 60) {
        return 10;
    }
    if (*eta > 10) {
        return 6;
    }
    return 3;
}

}  // namespace

// An empty clock falls back to the wall clock, so default construction needs no argument.
Eta::Eta(Clock clock) : clock_(clock ? std::move(clock) : Clock(wall_clock_seconds)) {}

std::string Eta::calculate_eta(double download_rate, std::int64_t total_wanted,
                               std::int64_t total_done) {
    samples_.push_back(download_rate);
    while (samples_.size() > sample_count) {
        samples_.pop_front();
    }
    const double missing = static_cast<double>(total_wanted - total_done);

    // One slow sample empties the text until it leaves the window of 20.
    if (std::any_of(samples_.begin(), samples_.end(), [](double s) { return s < min_rate; })) {
        return {};
    }

    const double average =
        std::accumulate(samples_.begin(), samples_.end(), 0.0) / static_cast<double>(samples_.size());
    const double real_eta = missing / average;
    const double now = clock_();

    auto running_eta = [&]() -> std::optional<double> {
        if (!last_eta_) {
            return std::nullopt;
        }
        // The counted-down value: an estimate of 100 s stored 4 s ago gives 96, clamped at 0.
        return std::max(0.0, *last_eta_ - (now - last_time_));
    };

    std::optional<double> running = running_eta();
    const std::optional<double> smaller = running ? std::optional(std::min(real_eta, *running)) : std::nullopt;
    // With last_time_ still 0 and a clock far past 0, the first call stores real_eta. Otherwise,
    // with smaller 90 the period is 10, so after 12 s real_eta is stored.
    if (now - last_time_ > validity_period(smaller)) {
        last_eta_ = real_eta;
        last_time_ = now;
        running = running_eta();
    }
    if (!running) {
        return {};
    }
    // Truncates to whole seconds.
    return format_eta(static_cast<std::int64_t>(*running));
}

// For example, 3725 gives "1:02:05" and 125 gives "2:05".
std::string format_eta(std::int64_t seconds) {
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds % 3600) / 60;
    const std::int64_t secs = seconds % 60;
    if (hours > 0) {
        return fmt::format("{:d}:{:02d}:{:02d}", hours, minutes, secs);
    }
    return fmt::format("{:d}:{:02d}", minutes, secs);
}

}  // namespace zv
