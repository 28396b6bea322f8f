/*
 * Holds the process-wide default scheduler pointer and implements ManualScheduler, a clock kept in
 * integer microseconds. Entries sit in a map keyed by increasing handles, so map order is
 * scheduling order. advance() first runs the next-frame entries that exist when it is called. It
 * then repeatedly picks the earliest timer due by the target, moves now_us_ to that deadline and
 * calls it.
 */
#include "utils/scheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zv {

namespace {

// Only a pointer is stored; the caller owns the scheduler and keeps it alive.
Scheduler* g_default_scheduler = nullptr;

// Far beyond any real period, and far from overflowing when added to now.
constexpr double kLongestUs = 1e17;

// Examples: 0.1 gives 100000, and 2.5e-7 rounds to 0. Zero, negative and NaN give 0, and huge
// values are capped at kLongestUs.
std::int64_t to_us(double seconds) {
    if (!(seconds > 0)) {  // NaN as well
        return 0;
    }
    return static_cast<std::int64_t>(std::min(kLongestUs, std::round(seconds * 1e6)));
}

}  // namespace

Scheduler* default_scheduler() { return g_default_scheduler; }

void set_default_scheduler(Scheduler* scheduler) { g_default_scheduler = scheduler; }

Scheduler::Handle ManualScheduler::add(Entry entry) {
    Handle handle = next_handle_++;
    entries_.emplace(handle, std::move(entry));
    return handle;
}

Scheduler::Handle ManualScheduler::schedule_once(Callback callback, double delay) {
    return add(Entry{std::move(callback), now_us_ + to_us(delay), 0, now_us_, false});
}

Scheduler::Handle ManualScheduler::schedule_interval(Callback callback, double interval) {
    // A zero interval would make advance() loop forever.
    std::int64_t step = std::max<std::int64_t>(1, to_us(interval));
    return add(Entry{std::move(callback), now_us_ + step, step, now_us_, false});
}

Scheduler::Handle ManualScheduler::schedule_next_frame(Callback callback) {
    // Due now, but the timer loop skips next-frame entries; only the first part of advance() runs
    // them.
    return add(Entry{std::move(callback), now_us_, 0, now_us_, true});
}

void ManualScheduler::cancel(Handle handle) { entries_.erase(handle); }

void ManualScheduler::advance(double seconds) {
    // A snapshot, so a next-frame callback scheduled by one of these callbacks waits for the
    // following advance().
    std::vector<Handle> frame;
    for (const auto& [handle, entry] : entries_) {
        if (entry.next_frame) {
            frame.push_back(handle);
        }
    }
    for (Handle handle : frame) {
        auto it = entries_.find(handle);
        if (it == entries_.end()) {
            continue;  // cancelled by an earlier callback of this frame
        }
        Callback callback = std::move(it->second.callback);
        double dt = static_cast<double>(now_us_ - it->second.last_us) / 1e6;
        // Erased before the call, so the callback may schedule or cancel freely.
        entries_.erase(it);
        callback(dt);
    }

    const std::int64_t target = now_us_ + to_us(seconds);
    for (;;) {
        auto due = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // The strict < keeps the first-found entry on ties, which is the lowest handle.
            if (!it->second.next_frame && it->second.due_us <= target &&
                (due == entries_.end() || it->second.due_us < due->second.due_us)) {
                due = it;
            }
        }
        if (due == entries_.end()) {
            break;
        }
        // now() reports the deadline inside the callback, not the target.
        now_us_ = due->second.due_us;
        Entry& entry = due->second;
        double dt = static_cast<double>(now_us_ - entry.last_us) / 1e6;
        if (entry.interval_us > 0) {
            entry.last_us = now_us_;
            // A repeating timer can fire several times in one advance. With an interval of 0.1,
            // advance(0.35) fires at 0.1, 0.2 and 0.3.
            entry.due_us += entry.interval_us;
            Callback callback = entry.callback;  // the entry may be cancelled inside
            callback(dt);
        } else {
            Callback callback = std::move(entry.callback);
            entries_.erase(due);
            callback(dt);
        }
    }
    // The clock ends exactly at the target, even when no timer fired.
    now_us_ = target;
}

}  // namespace zv
